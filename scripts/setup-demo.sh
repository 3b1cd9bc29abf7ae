#!/usr/bin/env bash
# The installer and uninstaller on the demo machine, as a user meets them,
# under Xvfb: setup.exe from the demo user's Downloads installs into a chosen
# folder through its window (clicked with xdotool), the main program starts
# for its first run and reports to the demo server, then that folder's
# uninst.exe closes the running programs, runs the uninstall core and reports
# the uninstall. A second install goes the silent road
# ("--silent --install-dir="). Screenshots and what was found are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="$(cd "${KESTRUNE_BUILD_DIR:-build}" && pwd)"
MACHINE="$BUILD_DIR/setup-demo-machine"
export KESTRUNE_MACHINE_ROOT="$MACHINE"
unset KESTRUNE_APP_DIR
"$BUILD_DIR/bin/make-demo-machine" "$MACHINE" --reset >/dev/null
DOWNLOADS="$MACHINE/C/Users/Demo/Downloads"
[ -x "$DOWNLOADS/setup.exe" ] || { echo "setup.exe is not in the demo user's Downloads" >&2; exit 1; }

DEMO_LOG="$BUILD_DIR/demo-server.log"
DEMO_PID=""
XVFB_PID=""
cleanup() {
  if [ -n "$DEMO_PID" ]; then kill "$DEMO_PID" 2>/dev/null || true; fi
  for p in $(pgrep -f "$MACHINE/" || true); do kill "$p" 2>/dev/null || true; done
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT
source scripts/demoserver.sh
start_demo_server

DISPLAY_NUM=99
while [ -e "/tmp/.X${DISPLAY_NUM}-lock" ]; do DISPLAY_NUM=$((DISPLAY_NUM + 1)); done
Xvfb ":$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY_NUM}" ] && break; sleep 0.1; done

# Clicks a point of the window whose title is given (window coordinates).
click() {
  local w
  w="$(xdotool search --sync --onlyvisible --name "$1" | head -n 1)"
  xdotool mousemove --window "$w" "$2" "$3" click 1
}
wait_for() {
  for _ in $(seq "${2:-300}"); do eval "$1" && return 0; sleep 0.1; done
  echo "timed out: $1" >&2
  return 1
}

TARGET="$MACHINE/D/Apps/Kestrune"
echo "== install through the window into D:\\Apps"
"$DOWNLOADS/setup.exe" --install-dir='D:\Apps' &
SETUP_PID=$!
xdotool search --sync --onlyvisible --name "Orvelle 安装" >/dev/null
"$BUILD_DIR/bin/xshot" "$BUILD_DIR/setup-start.png" 500
click "Orvelle 安装" 380 453          # install_btn
wait_for "[ -f '$TARGET/Install.ini' ]"
"$BUILD_DIR/bin/xshot" "$BUILD_DIR/setup-done.png" 300
click "Orvelle 安装" 380 373          # launch_btn: the main program's first run
wait "$SETUP_PID" || true
wait_for "grep -q 'frist' '$DEMO_LOG' || ! [ -f '$TARGET/Install.ini' ]" 600
wait_for "! [ -f '$TARGET/Install.ini' ]" 600
echo "installed: $(ls "$TARGET" | tr '\n' ' ')"
echo "Install.ini after the first run: $([ -f "$TARGET/Install.ini" ] && echo present || echo gone)"
if [ -f "$TARGET/Pellorin.exe" ]; then
  wait_for "sqlite3 '$MACHINE/registry.db' .dump | grep -qi KestruneMainService" 300 && echo "service: KestruneMainService exists"
else
  echo "service: not installed (this build has no Pellorin.exe)"
fi
echo "main program: $(ps -o args= -p "$(pgrep -f "$TARGET/Kestrune.exe" | head -n 1)" 2>/dev/null || echo "not running")"
echo "desktop shortcut: $([ -f "$MACHINE/C/Users/Demo/Desktop/Orvelle.lnk" ] && echo present || echo missing)"
grep -q "event=device_register" "$DEMO_LOG" && echo "first-run report: accepted by the demo server"

echo "== uninstall with $TARGET/uninst.exe"
"$TARGET/uninst.exe" &
UNINST_PID=$!
xdotool search --sync --onlyvisible --name "Orvelle 卸载" >/dev/null
"$BUILD_DIR/bin/xshot" "$BUILD_DIR/uninstall-start.png" 500
click "Orvelle 卸载" 500 372          # uninstall_btn
sleep 1
xdotool key --clearmodifiers alt+y    # "Yes" to closing the programs
wait_for "! [ -d '$TARGET' ]" 600
"$BUILD_DIR/bin/xshot" "$BUILD_DIR/uninstall-done.png" 300
click "Orvelle 卸载" 380 445          # done_btn
wait "$UNINST_PID" || true
echo "folder after the uninstall: $([ -d "$TARGET" ] && echo present || echo gone)"
echo "desktop shortcut: $([ -f "$MACHINE/C/Users/Demo/Desktop/Orvelle.lnk" ] && echo present || echo removed)"
if grep -q "event=app_uninstall" "$DEMO_LOG"; then echo "uninstall event: in $DEMO_LOG"; else echo "uninstall event: missing" >&2; exit 1; fi

echo "== silent install into D:\\Silent"
mkdir -p "$MACHINE/D/Silent"
"$DOWNLOADS/setup.exe" --silent --install-dir='D:\Silent'
echo "silent install: exit $?, $(ls "$MACHINE/D/Silent/Kestrune" | tr '\n' ' ')"
echo "Screenshots: $BUILD_DIR/setup-start.png setup-done.png uninstall-start.png uninstall-done.png"
