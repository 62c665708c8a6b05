#!/usr/bin/env bash
# Builds everything and runs every test, in three steps:
#   1. the native tests (portable cores, tools, fuzz targets);
#   2. the x64 lane: the 64-bit test build (build/win64) at native speed under wine64, every
#      Windows test except those about the shipped 32-bit image, two at a time (tests that
#      share something are kept apart by locks: cmake/wine_test_locks.cmake); no second tries;
#   3. the 32-bit lane: the programs as shipped (build/win32), every test. Its 32-bit side
#      runs under qemu where the kernel cannot run 32-bit code, and there wine itself now and
#      then dies whatever the program does: a test that failed with one of the emulator's
#      known death messages, or with wine's loss of the display (scripts/emulator_deaths.py),
#      runs once more, and the run says how many needed it. Any other failure stands.
#      The lane runs in the 64-bit prefix, under WOW64 as on users' 64-bit Windows. Where
#      32-bit code runs under qemu, the tests labelled win32_prefix (those that open the
#      real file dialog or install on two threads) run apart in a 32-bit prefix: under WOW64
#      with qemu, a thread that wine's server interrupts (SIGUSR1) often comes back from the
#      signal into its own stack (see CMakeLists.txt), and the test hangs to its limit or
#      the emulator dies. That part starts with step 1, on a display of its own, and runs
#      beside steps 1 and 2; the rest of the lane follows step 2 in the 64-bit prefix.
#      ARDVANE_LANE32_WINEARCH=win64 (or win32) runs the whole lane in that one prefix,
#      after step 2.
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
source "$root/scripts/wine-env.sh"
cleanup() {
  [ -n "${lane32_pid:-}" ] && kill "$lane32_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -n "${WINE_XVFB_PID:-}" ] && kill "$WINE_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
wine_start_session  # one server for the whole run, and wine's services started now

# Every lane writes a JUnit report with the whole output of each test, passed or not: the
# skipped cases' lines are read from it for the list at the end (scripts/skipped_tests.py).
# (Lane names repeat for a second try, whose report then adds to its lane's.)
reports=()
whole_output=(--test-output-size-passed 4000000)

status=0
# One ctest run of the 32-bit build in the current prefix, with the ctest selection that
# follows; a test whose output shows an emulator death runs once more. What it found goes to
# $build/win32/Testing/lane32-NAME.result (status, retried tests, time), so that a part run
# in the background reports like one run in front.
lane32_run() {
  local name=$1 start part_status=0 retried_here=()
  shift
  start=$(now)
  echo "32-bit lane, $name: $WINEARCH prefix ($WINEPREFIX)"
  local junit=$build/win32/Testing/lane32-$name.xml deaths failed
  rm -f "${junit%.xml}-retry.xml"
  if ! ctest --test-dir "$build/win32" --output-on-failure --no-tests=error --output-junit "$junit" \
    --test-output-size-failed 4000000 "${whole_output[@]}" "$@"; then
    mapfile -t deaths < <(python3 "$root/scripts/emulator_deaths.py" "$junit")
    failed=$(python3 "$root/scripts/emulator_deaths.py" --failed "$junit")
    if [ -z "$failed" ] || [ "$(echo "$failed" | wc -l)" -ne "${#deaths[@]}" ]; then
      part_status=1  # a failure without an emulator death stands
    fi
    if ((${#deaths[@]})); then
      echo "retrying once, the emulator died in: ${deaths[*]}"
      retried_here=("${deaths[@]}")
      local pattern
      pattern="^($(printf '%s|' "${deaths[@]}" | sed 's/\./\\./g; s/|$//'))\$"
      ctest --test-dir "$build/win32" --output-on-failure --no-tests=error -R "$pattern" --output-junit "${junit%.xml}-retry.xml" \
        "${whole_output[@]}" || part_status=1
    fi
  fi
  printf '%s\n%s\n%s\n' "$part_status" "${retried_here[*]}" "$name in $WINEARCH $(since "$start") s" \
    >"$build/win32/Testing/lane32-$name.result"
}
retried=() lane32_parts=()
lane32_collect() {
  local result=$build/win32/Testing/lane32-$1.result part_status retried_line part
  if [ ! -e "$result" ]; then
    echo "32-bit lane, $1: no result (the part did not finish)"
    status=1
    return
  fi
  { read -r part_status; read -r retried_line; read -r part; } <"$result"
  local junit=$build/win32/Testing/lane32-$1.xml
  reports+=("32-bit $1=$junit")
  [ ! -e "${junit%.xml}-retry.xml" ] || reports+=("32-bit $1=${junit%.xml}-retry.xml")
  ((part_status == 0)) || status=1
  [ -z "$retried_line" ] || retried+=($retried_line)
  lane32_parts+=("$part")
}

# Where 32-bit code runs under qemu, the tests labelled win32_prefix run in a 32-bit prefix
# of their own, on a display of their own (their file dialogs and focus must not meet the
# x64 lane's windows), from the start of the run: beside the native tests and the x64 lane,
# which use the other core for most of their time, instead of after them.
lane32_background=0
if ((!fast)) && [ -z "${ARDVANE_LANE32_WINEARCH:-}" ] && _wine_needs_qemu; then
  lane32_background=1
  mkdir -p "$build/win32/Testing"
  rm -f "$build/win32/Testing/lane32-win32_prefix.result"
  (
    unset WINE_ENV_READY WINEPREFIX DISPLAY WINE_XVFB_PID
    export WINE_WORK_DIR=$WINE_WORK_DIR/lane32 ARDVANE_WINEARCH=win32
    source "$root/scripts/wine-env.sh"
    trap 'wineserver -k 2>/dev/null || true; [ -n "${WINE_XVFB_PID:-}" ] && kill "$WINE_XVFB_PID" 2>/dev/null || true' EXIT
    wine_start_session
    lane32_run win32_prefix -L win32_prefix
  ) >"$build/win32/Testing/lane32-win32_prefix.log" 2>&1 &
  lane32_pid=$!
fi
lane32_start=$(now)

step=$(now)
reports+=("native=$build/native/Testing/native.xml")
ctest --test-dir "$build/native" --output-on-failure --no-tests=error -j 2 --output-junit "${reports[-1]#*=}" "${whole_output[@]}" ||
  status=1
times+=", native tests $(since "$step") s"

step=$(now)
reports+=("x64=$build/win64/Testing/x64.xml")
ctest --test-dir "$build/win64" --output-on-failure --no-tests=error -j 2 --output-junit "${reports[-1]#*=}" "${whole_output[@]}" || status=1
times+=", x64 lane $(since "$step") s"

if ((!fast)); then
  if ((lane32_background)); then
    wait "$lane32_pid" || true
    cat "$build/win32/Testing/lane32-win32_prefix.log"
    lane32_collect win32_prefix
    lane32_run wow64 -LE win32_prefix  # in the 64-bit prefix, now free
    lane32_collect wow64
  elif [ -n "${ARDVANE_LANE32_WINEARCH:-}" ]; then
    wine_use_prefix "$ARDVANE_LANE32_WINEARCH"
    lane32_run all
    lane32_collect all
  else
    lane32_run all
    lane32_collect all
  fi
  times+=", 32-bit lane $(since "$lane32_start") s from the start of the tests ($(printf '%s, ' "${lane32_parts[@]}" | sed 's/, $//'))"
fi

python3 "$root/scripts/skipped_tests.py" "${reports[@]}" || echo "skipped tests: the list could not be made"
echo "tests that needed their second try (32-bit lane, emulator deaths): ${#retried[@]}${retried:+ (${retried[*]})}"
echo "times: $times, whole run $(since "$whole") s"
exit $status
