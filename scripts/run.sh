#!/usr/bin/env bash
# Installs what is missing, builds, generates a demo machine, starts the demo
# server on a free loopback port and starts the main program on the machine,
# pointed at that server. The program is the one installed on the demo machine
# (with Install.ini, as an installer leaves it), so its first start reports to
# the server, installs the keep-alive service and starts the tray program.
# Without a display the program runs under Xvfb with a system tray (trayer), a
# screenshot of the screen is saved, and the programs it started are ended.
#
#   scripts/run.sh --update   the server offers version 1.0.6: the program
#                             starts Update.exe from its installation folder
#                             and quits; Update replaces Kestrune.exe, and its
#                             "立即启动" starts the program again.
set -euo pipefail
cd "$(dirname "$0")/.."
UPDATE_DEMO=0
for arg in "$@"; do
  case "$arg" in
    --update) UPDATE_DEMO=1 ;;
    *) echo "usage: scripts/run.sh [--update]" >&2; exit 2 ;;
  esac
done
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
PROGRAM="$KESTRUNE_APP_DIR/Kestrune.exe"
echo "Demo machine: $MACHINE"

# The demo server answers the program's requests (start-up data, tips,
# sign-in) on loopback; nothing goes to an outside network.
DEMO_LOG="$BUILD_DIR/demo-server.log"
DEMO_PID=""
XVFB_PID=""
TRAYER_PID=""
cleanup() {
  if [ -n "$DEMO_PID" ]; then kill "$DEMO_PID" 2>/dev/null || true; fi
  if [ -n "$TRAYER_PID" ]; then kill "$TRAYER_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
# Process ids of the programs running from the demo's install folder.
suite_pids() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      "$KESTRUNE_APP_DIR"/*.exe) exe="${exe#/proc/}"; echo "${exe%/exe}" ;;
    esac
  done
}
trap cleanup EXIT
source scripts/demoserver.sh
SERVER_ARGS=()
[ "$UPDATE_DEMO" = 1 ] && SERVER_ARGS+=(--update)
start_demo_server "${SERVER_ARGS[@]}"
BASE="$KESTRUNE_SERVER_BASE"
echo "Demo server: $BASE (requests logged in $DEMO_LOG)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$PROGRAM"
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
# A system tray for the tray program's icon, at the bottom right.
trayer --edge bottom --align right --widthtype request --heighttype pixel --height 24 \
  --SetDockType true --SetPartialStrut true --transparent false --tint 0x303030 >/dev/null 2>&1 &
TRAYER_PID=$!
if [ "$UPDATE_DEMO" = 1 ]; then
  rc=0
  bash scripts/update-demo.sh "$PROGRAM" "$BUILD_DIR" || rc=$?
  for pid in $(suite_pids); do kill "$pid" 2>/dev/null || true; done
  exit $rc
fi
"$PROGRAM" &
APP_PID=$!
# The first start reports to the server, installs the service and starts
# the tray program of the install folder.
TRAY=""
for _ in $(seq 150); do
  for pid in $(suite_pids); do
    [ "$(readlink "/proc/$pid/exe")" = "$KESTRUNE_APP_DIR/Tamsel.exe" ] && TRAY="$pid"
  done
  [ -n "$TRAY" ] && break
  sleep 0.1
done
if [ -f "$KESTRUNE_APP_DIR/Install.ini" ]; then
  echo "Install.ini is still there: the first-run report was not accepted" >&2
fi
if [ -n "$TRAY" ]; then echo "Tray program running: $KESTRUNE_APP_DIR/Tamsel.exe (pid $TRAY)"; fi
SERVICE_LINE="$(sqlite3 "$MACHINE/registry.db" \
  "SELECT CAST(data AS TEXT) FROM vals WHERE lkey LIKE '%\\services\\kestrunemainservice' AND lname = 'imagepath'" 2>/dev/null || true)"
echo "Keep-alive service KestruneMainService: ${SERVICE_LINE:-not installed} (first runs at the next start of the system)"
# Let the window and the tray icon appear and settle before the picture.
"$BUILD_DIR/bin/xshot" "$SHOT" 4000
# End what this run started, by process id: the main program and every
# program of the install folder (the tray program it started).
kill "$APP_PID" 2>/dev/null || true
wait "$APP_PID" 2>/dev/null || true
for pid in $(suite_pids); do kill "$pid" 2>/dev/null || true; done
echo "Screenshot of the main window and the tray (home page): $SHOT"
