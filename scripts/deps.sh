#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, run and test, when any
# is missing. Run as root or with sudo available.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev libqt5sql5-sqlite
  libssl-dev libsqlite3-dev sqlite3 openssl
  unzip fonts-wqy-microhei xvfb xauth
  # a system tray under Xvfb for the tray program, and X input for its tests and the
  # setup demo (scripts/setup-demo.sh)
  trayer xdotool
  # the updater: zip makes update packages (tests, demo server), curl is the
  # reference of its benchmark
  zip curl
  # Qt's own Chinese texts and one font family for Latin letters and Chinese
  qttranslations5-l10n fonts-noto-cjk
  # the display's compositing manager, asked over xcb (overlay dialogs without one)
  libxcb1-dev
  # clang with libFuzzer and the sanitizer runtimes: the clean.db reader's fuzz target
  clang-14 libclang-rt-14-dev
  # the benchmarks' references: fd, jdupes, rmlint (find, sha256sum and the
  # sqlite3 shell come with the packages above and the base system)
  fd-find jdupes rmlint
  # zone data: the store's time tests convert in zones with daylight time
  tzdata
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt run to finish rather than fail on its lock.
APT_WAIT=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${APT_WAIT[@]}" update -q
$SUDO apt-get "${APT_WAIT[@]}" install -y -q --no-install-recommends "${missing[@]}"
