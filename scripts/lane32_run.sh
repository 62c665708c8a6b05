# The 32-bit lane's ctest runs with their further tries, sourced by scripts/test.sh (and by
# its test, scripts/tests/test_lane32_tries.py). Expects root, build, whole_output (ctest
# options for the report), and the functions now and since.

# One ctest run of the 32-bit build: where it runs (LANE32_ON: the ctest options of its slots,
# or none for the current prefix), then the selection. A test whose output shows an emulator
# death runs again, in the same place on slots made anew, up to ARDVANE_LANE32_TRIES times in
# all (default 3: the emulator's hang has struck one test twice in a row); a failure without
# such a death stands, and so does a death in the last try. What it found goes to
# $build/win32/Testing/lane32-NAME.result (status, retried tests, time), so that a part run
# in the background reports like one run in front.
lane32_run() {
  local name=$1 start part_status=0 retried_here=() on=() selection
  shift
  selection=("$@")
  start=$(now)
  [ -z "${LANE32_ON:-}" ] || read -ra on <<<"$LANE32_ON"
  echo "32-bit lane, $name: ${LANE32_ON:+slots of }$WINEARCH prefix ($WINEPREFIX)"
  local junit=$build/win32/Testing/lane32-$name.xml report deaths failed try tries=${ARDVANE_LANE32_TRIES:-3}
  rm -f "${junit%.xml}"-retry*.xml
  for ((try = 1; try <= tries; try++)); do
    report=$junit
    ((try == 1)) || report=${junit%.xml}-retry$((try - 1)).xml
    ctest --test-dir "$build/win32" --output-on-failure --no-tests=error --output-junit "$report" \
      --test-output-size-failed 4000000 "${whole_output[@]}" ${on[@]+"${on[@]}"} "${selection[@]}" && break
    mapfile -t deaths < <(python3 "$root/scripts/emulator_deaths.py" "$report")
    failed=$(python3 "$root/scripts/emulator_deaths.py" --failed "$report")
    if [ -z "$failed" ] || [ "$(echo "$failed" | wc -l)" -ne "${#deaths[@]}" ]; then
      part_status=1  # a failure without an emulator death stands
    fi
    ((${#deaths[@]})) || break
    if ((try == tries)); then
      echo "the emulator died again in the last try: ${deaths[*]}"
      part_status=1
      break
    fi
    echo "try $((try + 1)) of at most $tries, the emulator died in: ${deaths[*]}"
    retried_here+=("${deaths[@]}")
    # On prefixes made anew: a program that hung or lost its server can leave its prefix so
    # that the next program there does the same (wine-env.sh remakes a marked slot).
    local slot
    for slot in ${ARDVANE_WINE_SLOTS:+"$ARDVANE_WINE_SLOTS"/[0-9]*/}; do
      [ ! -d "$slot" ] || touch "${slot}remake"
    done
    selection=(-R "^($(printf '%s|' "${deaths[@]}" | sed 's/\./\\./g; s/|$//'))\$")
  done
  printf '%s\n%s\n%s\n' "$part_status" "${retried_here[*]}" "$name $(since "$start") s" \
    >"$build/win32/Testing/lane32-$name.result"
}
