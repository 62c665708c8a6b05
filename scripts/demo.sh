#!/usr/bin/env bash
# Builds the updater (only what this shows, so a first run ends sooner than scripts/build.sh,
# which builds every test too), puts a sample installation of the host into the wine prefix and
# starts the updater on it. With a display ($DISPLAY) the window stays until you close it;
# without one, the updater runs on a virtual screen, a picture of its window is saved (the
# path is printed) and the program is closed. What wine and its emulator print themselves
# (start-up warnings, crashes of wine's own helper processes under emulation) goes to
# build/demo-wine.log, which is named.
#   BUILD_DIR, DIST_DIR, WINE_WORK_DIR   as for build.sh and test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
dist=${DIST_DIR:-$root/dist}

DEMO_ONLY=1 bash "$root/scripts/build.sh"

headless=0
[ -z "${DISPLAY:-}" ] && headless=1
export WINE_WORK_DIR=${WINE_WORK_DIR:-$build/wine}
wine_log="$build/demo-wine.log"
: >"$wine_log"
echo "wine's own messages: $wine_log"
# The wine server started here passes the same log on to wine's processes.
source "$root/scripts/wine-env.sh" 2>>"$wine_log"
failed() {
  echo "$1 failed; wine's messages are in $wine_log" >&2
  exit 1
}

sample="$WINEPREFIX/drive_c/Program Files (x86)/Quillmere"
mkdir -p "$sample"
[ -e "$sample/Quillmere.exe" ] || printf 'MZ sample host\n' >"$sample/Quillmere.exe"
echo "sample installation: C:\\Program Files (x86)\\Quillmere\\Quillmere.exe"

if [ "$headless" = 0 ]; then
  wine "$dist/Ardvane.exe" 2>>"$wine_log" || failed "the updater"
  exit 0
fi

cleanup() {
  wineserver -k 2>>"$wine_log" || true
  [ -n "${WINE_XVFB_PID:-}" ] && kill "$WINE_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
shot="$build/demo-window.png"
wine "$build/win32/testsupport/uidriver/ardvane_snapshot.exe" "$dist/Ardvane.exe" "$shot" 2>>"$wine_log" ||
  failed "the picture of the window"
echo "screenshot: $shot"
