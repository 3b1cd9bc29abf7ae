# Sourced by the demo scripts: starts the demo server on a free loopback port,
# its requests logged in $DEMO_LOG, and points the programs at it
# (KESTRUNE_SERVER_BASE). Its arguments go to the server (--update). Sets
# DEMO_PID; the caller ends it.
start_demo_server() {
  "$BUILD_DIR/bin/demo-server" "$@" >"$DEMO_LOG" 2>&1 &
  DEMO_PID=$!
  local base=""
  for _ in $(seq 100); do
    base="$(sed -n 's/^base: //p' "$DEMO_LOG" | head -n 1)"
    [ -n "$base" ] && break
    sleep 0.1
  done
  if [ -z "$base" ]; then
    echo "The demo server did not start; see $DEMO_LOG" >&2
    return 1
  fi
  export KESTRUNE_SERVER_BASE="$base"
}
