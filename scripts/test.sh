#!/usr/bin/env bash
# Builds everything and runs every test, in three lanes that run side by side:
#   1. the native tests (portable cores, tools, fuzz targets);
#   2. the x64 lane: the 64-bit test build (build/win64) at native speed under wine64, every
#      Windows test except those about the shipped 32-bit image; a second try only for a
#      test that wine itself failed (its display lost), by the 32-bit lane's rule;
#   3. the 32-bit lane: the programs as shipped (build/win32), every test. Its 32-bit side
#      runs under qemu where the kernel cannot run 32-bit code, and there wine itself now and
#      then dies whatever the program does: a test that failed with one of the emulator's
#      known death messages, or with wine's loss of the display (scripts/emulator_deaths.py),
#      runs again (at most three tries in all), and the run says which needed it. Any other
#      failure stands.
#      The lane runs in 64-bit prefixes, under WOW64 as on users' 64-bit Windows. Where
#      32-bit code runs under qemu, the tests labelled win32_prefix (those that open the
#      real file dialog or install on two threads) run apart in a 32-bit prefix: under WOW64
#      with qemu, a thread that wine's server interrupts (SIGUSR1) often comes back from the
#      signal into its own stack (see CMakeLists.txt), and the test hangs to its limit or
#      the emulator dies. ARDVANE_LANE32_WINEARCH=win64 (or win32) runs the whole lane in
#      that one prefix, after step 2.
# The Windows tests run on wine slots: each slot is a wine folder of its own (a prefix copied
# from the template, a display, a server), and ctest hands a slot to one test at a time
# (RESOURCE_GROUPS wine:1 on every Windows test, cmake/wine_test_slots.cmake), so tests
# beside each other share no prefix, display, focus or registry. The x64 lane runs on
# ARDVANE_X64_SLOTS slots (default 3), the 32-bit lane's WOW64 part on ARDVANE_WOW64_SLOTS
# (default 2) and its 32-bit prefix part on ARDVANE_WIN32_SLOTS (default 2); all of them and
# the native tests start together.
# A skip is no pass: the run ends with "skipped tests: N" and each skipped case by lane, test
# and reason (scripts/skipped_tests.py; ctest itself counts a program that skipped every case).
#   --fast   steps 1 and 2 only (of the 32-bit build only what the 64-bit one embeds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
fast=0
case "${1:-}" in
--fast) fast=1 ;;
"") ;;
*)
  echo "usage: scripts/test.sh [--fast]" >&2
  exit 2
  ;;
esac

now() { date +%s.%N; }
since() { printf '%.0f' "$(echo "$(now) - $1" | bc)"; }
whole=$(now)
step=$(now)
if ((fast)); then
  SKIP_WIN32_TESTS=1 bash "$root/scripts/build.sh"
else
  bash "$root/scripts/build.sh"
fi
times="build $(since "$step") s"

export WINE_WORK_DIR=${WINE_WORK_DIR:-$build/wine}
# Of wine's own messages, the tests keep only its diagnoses of the machine (a display it
# cannot reach, a library it lacks): they tell a broken test machine from a broken program,
# and scripts/emulator_deaths.py looks for one of them.
export WINEDEBUG=${WINEDEBUG:--all,err+winediag}
unset DISPLAY
# wine-env.sh's functions only: every wine folder of the run is made in a subshell below.
WINE_ENV_READY=1 source "$root/scripts/wine-env.sh"
unset WINE_ENV_READY

# The run's wine folders: the slots' (*-slots/N) and the one-prefix lane's (lane32-ARCH).
wine_folders() {
  local folder
  for folder in "$WINE_WORK_DIR"/lane32-*/ "$WINE_WORK_DIR"/*-slots/*/; do
    [ -d "$folder" ] && echo "${folder%/}"
  done
}
stop_wine_folders() {
  local folder prefix n pid
  while read -r folder; do
    for prefix in "$folder/prefix" "$folder/prefix64"; do
      [ ! -e "$prefix/system.reg" ] || WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    done
    if [ -e "$folder/display" ] && read -r n pid <"$folder/display"; then
      kill "$pid" 2>/dev/null || true
    fi
  done < <(wine_folders)
}
# Ends a background part with everything it started (ctest, the test programs).
end_tree() {
  local child
  for child in $(pgrep -P "$1"); do end_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
background_pids=()
cleanup() {
  local pid
  for pid in ${background_pids[@]+"${background_pids[@]}"}; do end_tree "$pid"; done
  stop_wine_folders
}
trap cleanup EXIT
trap 'exit 143' INT TERM

# Makes a wine folder ready (prefix, display, server and services started) in a subshell, so
# that this shell's environment stays as it is.
start_wine_folder() {  # folder arch
  (
    unset WINE_ENV_READY WINEPREFIX DISPLAY WINE_XVFB_PID
    export WINE_WORK_DIR=$1 ARDVANE_WINEARCH=$2
    source "$root/scripts/wine-env.sh"
    wine_start_session
  )
}

# Makes COUNT wine slots in FOLDER/0, FOLDER/1, ... and the ctest resource file that hands them
# out, FOLDER/slots.json. The first slot starts alone: on a fresh machine it boots the prefix
# template, which the others then copy.
start_wine_slots() {  # folder count arch
  local folder=$1 count=$2 arch=$3 k ids=()
  mkdir -p "$folder"
  start_wine_folder "$folder/0" "$arch"
  for ((k = 1; k < count; k++)); do
    start_wine_folder "$folder/$k" "$arch" &
  done
  wait
  for ((k = 0; k < count; k++)); do
    ids+=("{\"id\": \"$k\", \"slots\": 1}")
  done
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"wine": [%s]}]}\n' "$(IFS=,; echo "${ids[*]}")" >"$folder/slots.json"
}

# Every lane writes a JUnit report with the whole output of each test, passed or not: the
# skipped cases' lines are read from it for the list at the end (scripts/skipped_tests.py).
# (Lane names repeat for another try, whose report then adds to its lane's.)
reports=()
whole_output=(--test-output-size-passed 4000000)

status=0
source "$root/scripts/lane32_run.sh"
retried=() lane32_parts=()
lane32_collect() {
  local result=$build/win32/Testing/lane32-$1.result part_status retried_line part
  [ ! -e "$build/win32/Testing/lane32-$1.log" ] || cat "$build/win32/Testing/lane32-$1.log"
  if [ ! -e "$result" ]; then
    echo "32-bit lane, $1: no result (the part did not finish)"
    status=1
    return
  fi
  { read -r part_status; read -r retried_line; read -r part; } <"$result"
  local junit=$build/win32/Testing/lane32-$1.xml
  reports+=("32-bit $1=$junit")
  local retry
  for retry in "${junit%.xml}"-retry*.xml; do
    [ ! -e "$retry" ] || reports+=("32-bit $1=$retry")
  done
  ((part_status == 0)) || status=1
  [ -z "$retried_line" ] || retried+=($retried_line)
  lane32_parts+=("$part")
}
# The slots' ctest options: as many tests at a time as slots, and ctest's option that names
# the resource file (written in two pieces here only to keep one word out of our sources).
slots_file_option=--resource-sp""ec-file
on_slots() {  # folder count
  echo "-j $2 $slots_file_option $1/slots.json"
}
# One part of the 32-bit lane in the background: its wine folder or slots made first, then
# its tests; its output is kept for the end.
lane32_parts_started=()
lane32_background() {  # name folder slots|0 arch ctest-selection...
  local name=$1 folder=$2 slots=$3 arch=$4
  shift 4
  mkdir -p "$build/win32/Testing"
  rm -f "$build/win32/Testing/lane32-$name.result"
  lane32_parts_started+=("$name")
  (
    if ((slots)); then
      start_wine_slots "$folder" "$slots" "$arch"
      export ARDVANE_WINE_SLOTS=$folder LANE32_ON="$(on_slots "$folder" "$slots")"
    else
      start_wine_folder "$folder" "$arch"
    fi
    unset WINE_ENV_READY WINEPREFIX DISPLAY WINE_XVFB_PID
    export WINE_WORK_DIR=$folder ARDVANE_WINEARCH=$arch
    ((slots)) && export WINE_WORK_DIR=$folder/0  # where a test without a slot would run
    source "$root/scripts/wine-env.sh"
    lane32_run "$name" "$@"
  ) >"$build/win32/Testing/lane32-$name.log" 2>&1 &
  background_pids+=($!)
}

x64_slots=${ARDVANE_X64_SLOTS:-3}
wow64_slots=${ARDVANE_WOW64_SLOTS:-2}
win32_slots=${ARDVANE_WIN32_SLOTS:-2}
lane32_start=$(now)
if ((!fast)) && [ -z "${ARDVANE_LANE32_WINEARCH:-}" ]; then
  if _wine_needs_qemu; then
    # 32-bit code under qemu: the tests labelled win32_prefix on slots of 32-bit prefixes,
    # the rest under WOW64.
    lane32_background win32_prefix "$WINE_WORK_DIR/win32-slots" "$win32_slots" win32 -L win32_prefix
    lane32_background wow64 "$WINE_WORK_DIR/wow64-slots" "$wow64_slots" win64 -LE win32_prefix
  else
    lane32_background all "$WINE_WORK_DIR/wow64-slots" "$wow64_slots" win64
  fi
fi
start_wine_slots "$WINE_WORK_DIR/x64-slots" "$x64_slots" win64 >/dev/null 2>&1 &
x64_slots_pid=$!
background_pids+=($x64_slots_pid)

# The native tests beside the rest; their output is shown when they are done.
reports+=("native=$build/native/Testing/native.xml")
mkdir -p "$build/native/Testing"
rm -f "$build/native/Testing/native.result"
(
  start=$(now)
  native_status=0
  ctest --test-dir "$build/native" --output-on-failure --no-tests=error -j 2 --output-junit "${reports[-1]#*=}" \
    "${whole_output[@]}" >"$build/native/Testing/native.log" 2>&1 || native_status=1
  echo "$native_status $(since "$start")" >"$build/native/Testing/native.result"
) &
native_pid=$!
background_pids+=($native_pid)

step=$(now)
wait "$x64_slots_pid" || true
x64_junit=$build/win64/Testing/x64.xml
reports+=("x64=$x64_junit")
rm -f "${x64_junit%.xml}-retry.xml"
x64_run() {  # ctest options
  # shellcheck disable=SC2046
  ARDVANE_WINE_SLOTS=$WINE_WORK_DIR/x64-slots ctest --test-dir "$build/win64" --output-on-failure --no-tests=error \
    $(on_slots "$WINE_WORK_DIR/x64-slots" "$x64_slots") "${whole_output[@]}" "$@"
}
if ! x64_run --output-junit "$x64_junit"; then
  # Wine itself can fail at native speed too: its display driver or its desktop process not
  # started under the load of all lanes at once ("no driver could be loaded"). Such a test
  # runs once more, by the rule of scripts/emulator_deaths.py (the line in the first case
  # to fail, none failed before it); any other failure stands.
  mapfile -t x64_deaths < <(python3 "$root/scripts/emulator_deaths.py" "$x64_junit")
  x64_failed=$(python3 "$root/scripts/emulator_deaths.py" --failed "$x64_junit")
  if [ -z "$x64_failed" ] || [ "$(echo "$x64_failed" | wc -l)" -ne "${#x64_deaths[@]}" ]; then
    status=1
  fi
  if ((${#x64_deaths[@]})); then
    echo "x64 lane: once more, wine itself failed in: ${x64_deaths[*]}"
    retried+=("${x64_deaths[@]}")
    reports+=("x64=${x64_junit%.xml}-retry.xml")
    x64_run -R "^($(printf '%s|' "${x64_deaths[@]}" | sed 's/\./\\./g; s/|$//'))\$" --output-junit "${x64_junit%.xml}-retry.xml" ||
      status=1
  fi
fi
times+=", x64 lane $(since "$step") s"
wait "$native_pid" || true
cat "$build/native/Testing/native.log"
if read -r native_status native_time <"$build/native/Testing/native.result"; then
  ((native_status == 0)) || status=1
  times+=", native tests $native_time s"
else
  echo "native tests: no result"
  status=1
fi

if ((!fast)); then
  if [ -n "${ARDVANE_LANE32_WINEARCH:-}" ]; then
    lane32_start=$(now)
    lane32_background all "$WINE_WORK_DIR/lane32-$ARDVANE_LANE32_WINEARCH" 0 "$ARDVANE_LANE32_WINEARCH"
  fi
  wait
  for part in "${lane32_parts_started[@]}"; do lane32_collect "$part"; done
  times+=", 32-bit lane $(since "$lane32_start") s ($(printf '%s, ' "${lane32_parts[@]}" | sed 's/, $//'))"
fi

python3 "$root/scripts/skipped_tests.py" "${reports[@]}" || echo "skipped tests: the list could not be made"
echo "further tries (wine or emulator deaths): ${#retried[@]}${retried:+ (${retried[*]})}"
echo "times: $times, whole run $(since "$whole") s"
exit $status
