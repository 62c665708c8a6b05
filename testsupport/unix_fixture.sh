#!/usr/bin/env bash
# Runs tests whose fixtures only the Unix side of the wine prefix can make.
#   unix_fixture.sh KIND TESTS.exe GTEST_FILTER
#   links      folder links below a test folder, including ones back to an ancestor
#   root-loop  root 1 holding the host and "sub\back", a link back to root 1
#   denied     a program-files folder nobody may create files in
#   small-volume  a 512 KiB volume (tmpfs) in the prefix, named in ARDVANE_SMALL_VOLUME
#   log-links  logs planted for the deployment program: "named\deploy.log" and
#              "default\ArdvaneDeploy.log" links to the victim.txt beside them,
#              "dangling\deploy.log" a link to a file not there, "system\Ardvane" a link
#              to a folder; "other\deploy.log", "system-other\Ardvane" and
#              "system-other-inside\Ardvane\Logs" belong to another Unix user, which wine
#              shows as another account
#   kept-planted  another Unix user's file and a symbolic link, to be planted as a kept runtime
# Wine runs as the Unix user (root here), so permissions do not deny it; an immutable
# folder does. Exits 77 (skipped) when the file system cannot mark folders immutable or
# mount a small volume.
# Only the cases that apply are selected: a skipped or failed case makes gtest write to
# the debugger output, which can bring the test process down under wine on qemu.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kind=$1
tests=$2
filter=$3
source "$here/../scripts/wine-env.sh"
drive_c=$WINEPREFIX/drive_c
# An earlier run that was killed (SIGKILL runs no trap) may have left the program-files
# folder immutable: every later test would fail to write there.
chattr -i "$drive_c/Program Files" 2>/dev/null || true
# A signal ends the script through its EXIT trap, which undoes the fixture.
trap 'exit 143' TERM INT HUP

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
log-links)
  name=ardvane-log-links-$$
  dir=$drive_c/$name
  trap 'rm -rf "$dir"' EXIT
  mkdir -p "$dir/named" "$dir/default" "$dir/dangling" "$dir/system/elsewhere"
  printf "the victim's own content" >"$dir/named/victim.txt"
  printf "the victim's own content" >"$dir/default/victim.txt"
  ln -s victim.txt "$dir/named/deploy.log"
  ln -s "$dir/default/victim.txt" "$dir/default/ArdvaneDeploy.log"
  ln -s absent.txt "$dir/dangling/deploy.log"
  ln -s elsewhere "$dir/system/Ardvane"
  mkdir -p "$dir/other" "$dir/system-other/Ardvane" "$dir/system-other-inside/Ardvane/Logs"
  printf "another account's log\r\n" >"$dir/other/deploy.log"
  if ! chown 65534 "$dir/other/deploy.log" "$dir/system-other/Ardvane" "$dir/system-other-inside/Ardvane/Logs"; then
    echo "cannot give files to another user here: skipped"
    exit 77
  fi
  export ARDVANE_LOG_LINK_FIXTURE="C:\\$name"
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
kept-planted)
  # Stand-ins for a kept runtime, which the test fills and moves into place (a rename keeps
  # a file's owner, and a folder's links): "other.zip", another Unix user's file, and the
  # folder "linked" whose "runtime.zip" is a symbolic link to "target.zip" beside it.
  name=ardvane-kept-planted-$$
  dir=$drive_c/$name
  trap 'rm -rf "$dir"' EXIT
  mkdir -p "$dir/linked"
  : >"$dir/target.zip"
  ln -s "$dir/target.zip" "$dir/linked/runtime.zip"
  : >"$dir/other.zip"
  if ! chown 65534 "$dir/other.zip"; then
    echo "cannot give files to another user here: skipped"
    exit 77
  fi
  export ARDVANE_KEPT_PLANTED_FIXTURE="C:\\$name"
  ;;
small-volume)
  name=ardvane-small-$$
  dir=$drive_c/$name
  mkdir -p "$dir"
  if ! mount -t tmpfs -o size=512k tmpfs "$dir" 2>/dev/null; then
    rmdir "$dir"
    echo "cannot mount a small volume here: skipped"
    exit 77
  fi
  trap 'umount "$dir"; rmdir "$dir"' EXIT
  export ARDVANE_SMALL_VOLUME="C:\\$name"
  ;;
*)
  echo "unknown fixture: $kind" >&2
  exit 2
  ;;
esac
# Ended here, before any test runner's own limit kills this script without its trap.
timeout -k 10 "${ARDVANE_FIXTURE_LIMIT:-600}" "$here/../scripts/wine-run" "$tests" --gtest_filter="$filter"
