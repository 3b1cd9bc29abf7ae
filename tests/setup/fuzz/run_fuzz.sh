#!/usr/bin/env bash
# Runs the clean.db reader's fuzz target for a bounded time over a fresh seed
# corpus of real clean.db files, and prints its speed. Fails when the target
# finds a crash, a leak, undefined behaviour or a hang.
#   run_fuzz.sh <fuzzer> <seed tool> <seconds>
set -euo pipefail
FUZZER="$1"
SEEDS_TOOL="$2"
SECONDS_TO_RUN="${3:-60}"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-fuzz-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/seeds" "$WORK/corpus" "$WORK/artifacts"
"$SEEDS_TOOL" "$WORK/seeds"
echo "seeds: $(ls "$WORK/seeds" | wc -l) files, $(du -sk "$WORK/seeds" | cut -f1) KiB"

set +e
"$FUZZER" "$WORK/corpus" "$WORK/seeds" \
  -max_total_time="$SECONDS_TO_RUN" -max_len=262144 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$WORK/artifacts/" >"$WORK/log" 2>&1
status=$?
set -e
grep -E '^(#[0-9]+ +DONE|stat::)' "$WORK/log" || true
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/log")
secs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$WORK/log")
echo "executions: ${runs:-?}, executions per second: ${secs:-?}"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$WORK/log"
  # Keep what made it fail beside the build for a closer look.
  if ls "$WORK/artifacts/"* >/dev/null 2>&1; then
    mkdir -p fuzz-artifacts && cp "$WORK/artifacts/"* fuzz-artifacts/
    echo "failing inputs copied to $(pwd)/fuzz-artifacts"
  fi
  exit "$status"
fi
