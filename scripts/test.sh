#!/usr/bin/env bash
# Builds everything and runs every test: the native ones, then the Windows ones under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh"

export WINE_WORK_DIR=${WINE_WORK_DIR:-$build/wine}
source "$root/scripts/wine-env.sh"
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "${WINE_XVFB_PID:-}" ] && kill "$WINE_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
wineserver -p 2>/dev/null || true  # one server for the whole run (already running: keep it)
# Start wine's background services now, with their output going nowhere: started by the
# first test instead, they would inherit ctest's output pipe and ctest would wait forever.
wine cmd /c exit >/dev/null 2>&1 || true

status=0
ctest --test-dir "$build/native" --output-on-failure -j 2 || status=1
# Under qemu-i386 user emulation, wine itself now and then dies in a thread (a segfault, or
# "libgcc_s.so.1 must be installed for pthread_exit to work" while a shell dialog's thread
# ends), whatever the program does. A Windows test that fails is run once more; a real
# fault fails both times, and ctest's output shows every failed try.
ctest --test-dir "$build/win32" --output-on-failure --repeat until-pass:2 || status=1
exit $status
