#!/usr/bin/env bash
# The update demo under Xvfb (scripts/run.sh --update): starts the program,
# which finds version 1.0.6 on the demo server, starts Update.exe and quits;
# waits until Update has replaced Kestrune.exe, takes a picture of its
# window, presses "立即启动" and checks that the program runs again.
#   update-demo.sh <program in the installation folder> <build folder>
set -euo pipefail
PROGRAM="$1"
BUILD_DIR="$2"
DIR="$(dirname "$PROGRAM")"
"$PROGRAM" &
for _ in $(seq 600); do
  if grep -q 'ID="1.0.6"' "$DIR/filelists.xml" 2>/dev/null && [ ! -e "$DIR/Update" ] && [ ! -e "$DIR/BackUp" ]; then
    break
  fi
  sleep 0.1
done
if ! grep -q 'ID="1.0.6"' "$DIR/filelists.xml"; then
  echo "Update did not install 1.0.6 (manifest: $DIR/filelists.xml)" >&2
  exit 1
fi
echo "Update installed 1.0.6: Kestrune.exe replaced, Update and BackUp removed"
SHOT="$BUILD_DIR/update-screenshot.png"
"$BUILD_DIR/bin/xshot" "$SHOT" 1000
echo "Screenshot of the updater: $SHOT"
WID="$(xdotool search --sync --limit 1 --name 'Orvelle 更新' 2>/dev/null || true)"
if [ -z "$WID" ]; then
  echo "The updater's window was not found" >&2
  exit 1
fi
# "立即启动" sits in the middle of the button row (332 × 372 window).
xdotool mousemove --window "$WID" 165 318 click 1
for _ in $(seq 150); do
  pgrep -f -x "$PROGRAM" >/dev/null && break
  sleep 0.1
done
if ! pgrep -f -x "$PROGRAM" >/dev/null; then
  echo "The program was not started again" >&2
  exit 1
fi
echo "立即启动: the program runs again"
SHOT2="$BUILD_DIR/update-restarted-screenshot.png"
"$BUILD_DIR/bin/xshot" "$SHOT2" 3000
echo "Screenshot after the restart: $SHOT2"
for pid in $(pgrep -f -x "$PROGRAM"); do kill "$pid" 2>/dev/null || true; done
