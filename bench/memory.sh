#!/usr/bin/env bash
# The working set that an install adds to Ardvane (not a test): each Ardvane.exe given is
# driven end to end (browse dialog, Install Patch, "Finished updating files..") into a
# fresh installation folder, the builds taking turns for ROUNDS rounds; the driver reads
# the updater's working set before the click and its peak up to the closing message.
# A 32-bit build runs in the 32-bit prefix (where qemu runs 32-bit code, two threads of a
# 32-bit program are not safe under WOW64), an x64 build natively in the 64-bit prefix.
#   bench/memory.sh [Ardvane.exe ...]   default: the full-size builds bench/install.sh made
#   BUILD_DIR  (default: build)  BENCH_DIR (default: $BUILD_DIR/bench)  ROUNDS (default: 3)
# Compare peaks as well as the difference: under wine the payload is resident before the
# click only when the loader copied the image's sections (a resource section that starts
# on a page boundary in the file is mapped from it and read in by staging instead).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=${BENCH_DIR:-$build/bench}
rounds=${ROUNDS:-3}
[ $# -gt 0 ] || set -- "$work/dist/Ardvane.exe" "$work/win64/bin/Ardvane.exe"
export WINE_WORK_DIR=${WINE_WORK_DIR:-$build/wine}
source "$root/scripts/wine-env.sh" >/dev/null

winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

inst=$(mktemp -d)
trap 'rm -rf "$inst"; wineserver -k 2>/dev/null || true' EXIT
for round in $(seq "$rounds"); do
  for exe in "$@"; do
    if pe_is_x64 "$exe"; then b=64; else b=32; fi
    driver=$(find "$work/win$b" -name install_bench_driver.exe -print -quit)
    wine_use_prefix "win$b" >/dev/null
    rm -rf "${inst:?}"/* && echo host >"$inst/Quillmere.exe"
    line=$("$(wine_loader_for "$driver")" "$driver" "$(winpath "$exe")" "$(winpath "$inst")\\" 2>/dev/null | tr -d '\r')
    python3 - "$round" "$exe" "$line" <<'PY'
import re, sys
round_, exe, line = sys.argv[1:]
got = dict(re.findall(r"(\w+)=([0-9.]+)", line))
if "peak_working_set" not in got:
    sys.exit(f"round {round_}, {exe}: no measurement: {line[:300]}")
mib = 1 << 20
idle, peak = int(got["idle_working_set"]) / mib, int(got["peak_working_set"]) / mib
print(f"round {round_}  {exe}: {got['seconds']} s, working set before the click {idle:.1f} MiB,"
      f" peak {peak:.1f} MiB, the install adds {peak - idle:.2f} MiB")
PY
  done
done
