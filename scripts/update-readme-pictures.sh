#!/usr/bin/env bash
# Copies the README's pictures of the window, taken by the last test run of the shipped
# 32-bit build (window_e2e_tests, install_progress_e2e) into build/win32/pictures, to docs/.
# The test run itself never writes into the work tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pictures=${BUILD_DIR:-$root/build}/win32/pictures
for name in window.png window-installing.png; do
  if [ ! -e "$pictures/$name" ]; then
    echo "$pictures/$name is missing: run bash scripts/test.sh first" >&2
    exit 1
  fi
done
cp "$pictures/window.png" "$pictures/window-installing.png" "$root/docs/"
echo "copied window.png and window-installing.png to docs/"
