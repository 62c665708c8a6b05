#!/usr/bin/env bash
# Runs discovery tests whose fixtures only the Unix side of the wine prefix can make.
#   unix_fixture.sh KIND TESTS.exe GTEST_FILTER
#   links      folder links below a test folder, including ones back to an ancestor
#   root-loop  root 1 holding the host and "sub\back", a link back to root 1
#   denied     a program-files folder nobody may create files in
# Wine runs as the Unix user (root here), so permissions do not deny it; an immutable
# folder does. Exits 77 (skipped) when the file system cannot mark folders immutable.
# Only the cases that apply are selected: a skipped or failed case makes gtest write to
# the debugger output, which can bring the test process down under wine on qemu.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kind=$1
tests=$2
filter=$3
source "$here/../scripts/wine-env.sh"
drive_c=$WINEPREFIX/drive_c

case $kind in
links)
  name=ardvane-links-$$
  dir=$drive_c/$name
  trap 'rm -rf "$dir"' EXIT  # rm does not follow the links
  mkdir -p "$dir/root/sub" "$dir/other"
  printf MZ >"$dir/root/Quillmere.exe"
  printf MZ >"$dir/other/Quillmere.exe"
  ln -s ../../root "$dir/root/sub/back"
  ln -s . "$dir/root/sub/self"
  ln -s ../other "$dir/root/elsewhere"
  ln -s "$dir/other" "$dir/root/again"
  export ARDVANE_LINK_FIXTURE="C:\\$name"
  ;;
root-loop)
  roots=$drive_c/"Program Files (x86)"
  rm -rf "$roots/Quillmere" "$roots/Quillmere Client"
  trap 'rm -rf "$roots/Quillmere"' EXIT
  mkdir -p "$roots/Quillmere/sub"
  printf MZ >"$roots/Quillmere/Quillmere.exe"
  ln -s .. "$roots/Quillmere/sub/back"
  ;;
denied)
  folder="$drive_c/Program Files"
  if ! chattr +i "$folder" 2>/dev/null; then
    echo "SKIPPED: $filter: cannot mark \"$folder\" immutable here"
    exit 77
  fi
  trap 'chattr -i "$folder"' EXIT
  export ARDVANE_PROBE_DENIED=1
  ;;
*)
  echo "unknown fixture: $kind" >&2
  exit 2
  ;;
esac
wine "$tests" --gtest_filter="$filter"
