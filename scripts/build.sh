#!/usr/bin/env bash
# Configures and builds everything into build/ (or $KESTRUNE_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${KESTRUNE_BUILD_DIR:-build}"
# ccache, where installed, lets several checkouts of the tree share compiled objects.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}"
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# KESTRUNE_SANITIZE=address|thread builds with sanitizers (use a build folder of its own).
SANITIZE=()
if [ -n "${KESTRUNE_SANITIZE+set}" ]; then
  SANITIZE=(-DKESTRUNE_SANITIZE="$KESTRUNE_SANITIZE")
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" "${SANITIZE[@]}" >/dev/null
# KESTRUNE_JOBS limits parallel compile jobs (several builds sharing a machine).
ninja -C "$BUILD_DIR" ${KESTRUNE_JOBS:+-j "$KESTRUNE_JOBS"}
