#!/usr/bin/env bash
# Installs what is missing, builds, generates a demo machine, starts the demo
# server on a free loopback port and starts the main program on the machine,
# pointed at that server. Without a display the program runs under Xvfb, a
# screenshot of the screen is saved, and the program is ended.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
BUILD_DIR="$(cd "${KESTRUNE_BUILD_DIR:-build}" && pwd)"
MACHINE="$BUILD_DIR/demo-machine"

export KESTRUNE_MACHINE_ROOT="$MACHINE"
# The program keeps its Data folder in its installation folder on the demo
# machine (the movers' histories are written there when it is made).
export KESTRUNE_APP_DIR="$MACHINE/C/Program Files/Kestrune"
# The demo machine, with a first junk scan stored as a one-click scan would,
# so the home page starts with its figures.
"$BUILD_DIR/bin/make-demo-machine" "$MACHINE" --reset --scan-junk >/dev/null
mkdir -p "$KESTRUNE_APP_DIR"
echo "Demo machine: $MACHINE"

# The demo server answers the program's requests (start-up data, tips,
# sign-in) on loopback; nothing goes to an outside network.
DEMO_LOG="$BUILD_DIR/demo-server.log"
DEMO_PID=""
XVFB_PID=""
cleanup() {
  if [ -n "$DEMO_PID" ]; then kill "$DEMO_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT
source scripts/demoserver.sh
start_demo_server
BASE="$KESTRUNE_SERVER_BASE"
echo "Demo server: $BASE (requests logged in $DEMO_LOG)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD_DIR/bin/Kestrune.exe"
  exit $?
fi

SHOT="$BUILD_DIR/kestrune-screenshot.png"
DISPLAY_NUM=99
while [ -e "/tmp/.X${DISPLAY_NUM}-lock" ]; do DISPLAY_NUM=$((DISPLAY_NUM + 1)); done
Xvfb ":$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${DISPLAY_NUM}" ] && break
  sleep 0.1
done
export QT_QPA_PLATFORM=xcb
"$BUILD_DIR/bin/Kestrune.exe" &
APP_PID=$!
# Let the window appear and settle before taking the picture.
"$BUILD_DIR/bin/xshot" "$SHOT" 4000
kill "$APP_PID" 2>/dev/null || true
wait "$APP_PID" 2>/dev/null || true
echo "Screenshot of the main window (home page): $SHOT"
