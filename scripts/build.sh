#!/usr/bin/env bash
# Configures and builds everything into build/ (or $KESTRUNE_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${KESTRUNE_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# KESTRUNE_JOBS limits parallel compile jobs (several builds sharing a machine).
ninja -C "$BUILD_DIR" ${KESTRUNE_JOBS:+-j "$KESTRUNE_JOBS"}
