#!/usr/bin/env bash
# How long the search on first show takes on a large installation: root 1 gets a tree of
# FOLDERS folders (default 50,000; 50 branches of 1,000 leaves, one copy of the host deep
# inside), root 2 stays empty, and the discovery tests' own search and probe run on it.
# Prints the time of the rights probe plus both root searches, which is what the window's
# show handler spends before it fills the list.
#   BUILD_DIR=build-x bash bench/discovery.sh [FOLDERS]
# Needs a built discovery_tests; uses the wine prefix of BUILD_DIR (WINE_WORK_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
folders=${1:-50000}
export WINE_WORK_DIR=${WINE_WORK_DIR:-$build/wine}
source "$root/scripts/wine-env.sh"

roots="$WINEPREFIX/drive_c/Program Files (x86)"
tree="$roots/Quillmere"
[ -e "$tree" ] && { echo "\"$tree\" exists; move it away first" >&2; exit 1; }
trap 'rm -rf "$tree"' EXIT
python3 "$root/bench/make-discovery-tree.py" "$tree" "$folders"
echo "folders below root 1: $(find "$tree" -mindepth 1 -type d | wc -l)"
# Warm the file system cache once so that the runs compare like with like.
find "$tree" >/dev/null
for run in 1 2 3; do
  wine "$build/win32/updater/tests/window/discovery/discovery_tests.exe" \
    --gtest_filter='Bench.*' --gtest_also_run_disabled_tests 2>/dev/null | grep -E '^first show search'
done
