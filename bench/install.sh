#!/usr/bin/env bash
# Install benchmark (not a test), one interleaved run. Each round times, in this order:
#  - the real Ardvane.exe carrying the full-size stand-in payload, driven end to end under
#    wine (browse dialog, Install Patch, until "Finished updating files.."), and 7-Zip's
#    32-bit Windows console build (7za.exe from the npm package 7zip-bin 5.2.0) extracting
#    the same archive under the same wine and emulation; 7za's process start, measured on
#    an empty archive, is subtracted from its times;
#  - native `unzip -o`, `bsdtar -xf`, `7z x -y` and the extractor's portable core built
#    natively (zip_bench_native, on one thread and with a second one for the largest entry);
#  - two generated many-entry archives (MANY and MANY_LARGE empty entries), through Ardvane
#    and through 7za, for the cost of one entry and how it grows with their number;
#  - at native speed under wine64, same prefix: the 64-bit test build of Ardvane (the same
#    full-size payload) against 7-Zip's own x64 console build (package/win/x64/7za.exe of the
#    same npm package; its start subtracted likewise), the many-entry archives through the
#    64-bit Ardvane, and this machine's floor for the work (bench/floor.c, natively: every
#    entry inflated on two threads straight into its new file, CRC checked, each file
#    flushed with fsync, into a fresh folder on the same file system), and the same floor
#    built for Windows and run under wine64 in the same prefix (its flush FlushFileBuffers):
#    what the same durable work costs through wine's file calls, with nothing of the updater;
#    each also once more while a third thread writes the archive's copy beside it, the copy
#    ("107.1.11.zip") the updater must leave beside itself;
#  - the first-show search over a 50,000-folder tree (the discovery tests' own search and
#    probe) and the peer `cmd /c dir /s /b` for the host's name over the same tree, under
#    the same wine; the peer's start (`cmd /c rem`) is subtracted.
# Every row that extracts the archive is checked afterwards: each file of the archive in
# place with its size and CRC-32 (a row that left one out or wrong stops the benchmark).
# The 32-bit programs run in the 32-bit prefix (where qemu runs 32-bit code: two threads of
# a 32-bit program are not safe under WOW64), the x64 ones natively in the 64-bit prefix.
# Prints medians, ratios and the working set the install adds (bench/memory.sh measures
# only that, for any builds).
#   BUILD_DIR  a finished build (scripts/build.sh; default: build)
#   BENCH_DIR  work folder (default: $BUILD_DIR/bench)      RUNS  rounds (default: 3)
#   MANY       entries of the many-entry archive (default: 2000: enough that a start is
#              small beside them, few enough for a round of minutes under emulation)
#   MANY_LARGE entries of the larger one (default: 20000; 0 leaves it out)
#   FOLDERS    folders of the discovery tree (default: 50000; 0 leaves the search out)
# Ardvane's time is from the click to the box: staging, extraction and putting in place.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=${BENCH_DIR:-$build/bench}
runs=${RUNS:-3}
many=${MANY:-2000}
many_large=${MANY_LARGE:-20000}
folders=${FOLDERS:-50000}

OUT=$work BUILD_DIR=$build bash "$root/bench/make-fullsize-payload.sh"

# The many-entry archives: empty files in folders of 100, stored, as a packer writes them.
make_many() {  # path count
  python3 - "$1" "$2" <<'PY'
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    for i in range(count):
        z.writestr(zipfile.ZipInfo(f"many/d{i // 100:03d}/f{i:05d}.txt", (2024, 1, 1, 12, 0, 0)), b"")
PY
}
many_zip=$work/many-entries.zip
many_large_zip=$work/many-entries-large.zip
make_many "$many_zip" "$many"
many_archives=$many_zip
if [ "$many_large" -gt 0 ]; then
  make_many "$many_large_zip" "$many_large"
  many_archives="$many_zip;$many_large_zip"
fi
empty_zip=$work/empty.zip
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").close()' "$empty_zip"

# 7-Zip's own Windows console builds, 32-bit and x64, fetched through npm into the work folder.
sevenza=$work/7zip-bin/package/win/ia32/7za.exe
sevenza64=$work/7zip-bin/package/win/x64/7za.exe
if [ ! -e "$sevenza" ] || [ ! -e "$sevenza64" ]; then
  mkdir -p "$work/7zip-bin"
  (cd "$work/7zip-bin" && npm pack --silent 7zip-bin@5.2.0 >/dev/null &&
    tar -xzf 7zip-bin-5.2.0.tgz package/win/ia32/7za.exe package/win/x64/7za.exe)
fi

gcc -O2 -o "$work/floor" "$root/bench/floor.c" -lz -pthread
x86_64-w64-mingw32-gcc-posix -O2 -static -o "$work/floor64.exe" "$root/bench/floor.c" -lz -pthread

many_targets=(bench_many_updater_many-entries)
[ "$many_large" -gt 0 ] && many_targets+=(bench_many_updater_many-entries-large)
cmake -S "$root" -B "$work/win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw32.cmake" \
  -DARDVANE_HOST_TOOLS_DIR="$build/native/bin" -DARDVANE_DIST_DIR="$work/dist" \
  -DARDVANE_RUNTIME_DIR="$work/fullsize-runtime" -DARDVANE_BENCH_MANY_ARCHIVES="$many_archives" >/dev/null
cmake --build "$work/win32" --parallel 2 --target Ardvane install_bench_driver "${many_targets[@]}" discovery_tests >/dev/null
# The 64-bit test build carrying the same payload (the 32-bit build's archive).
cmake -S "$root" -B "$work/win64" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
  -DARDVANE_HOST_TOOLS_DIR="$build/native/bin" -DARDVANE_WIN32_BUILD_DIR="$work/win32" \
  -DARDVANE_DIST_DIR="$work/win64/bin" -DARDVANE_BENCH_MANY_ARCHIVES="$many_archives" >/dev/null
cmake --build "$work/win64" --parallel 2 --target Ardvane install_bench_driver "${many_targets[@]}" >/dev/null
archive=$work/win32/updater/payload/chrome_zip_files.zip
driver=$(find "$work/win32" -name install_bench_driver.exe -print -quit)
driver64=$(find "$work/win64" -name install_bench_driver.exe -print -quit)
many_in() { echo "$work/$1/bench/many-many-entries${2:-}/Ardvane.exe"; }
discovery=$work/win32/updater/tests/window/discovery/discovery_tests.exe
native=$build/native/bench/zip_bench_native
payload=$(stat -c %s "$archive")

export WINE_WORK_DIR=${WINE_WORK_DIR:-$build/wine}
source "$root/scripts/wine-env.sh"
# One wineserver per prefix, kept while its rows run: otherwise each program after a pause
# starts wine's server and services again, which costs more than most of what is measured
# here. The 32-bit prefix first: the discovery tree is made in it.
wine_use_prefix win32 >/dev/null
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

# Each file of `archive` in `folder`, whole: its size and CRC-32; fails the benchmark
# (naming the row) when one is missing or wrong.
check_crc() {  # row archive folder
  python3 - "$@" <<'PY'
import os, sys, zipfile, zlib
row, archive, folder = sys.argv[1:]
bad = []
for info in zipfile.ZipFile(archive).infolist():
    if info.is_dir(): continue
    path = os.path.join(folder, info.filename)
    crc, size = 0, 0
    try:
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                crc, size = zlib.crc32(chunk, crc), size + len(chunk)
    except OSError:
        crc = None
    if crc != info.CRC or size != info.file_size: bad.append(info.filename)
if bad: sys.exit(f"{row}: {len(bad)} file(s) not installed whole, the first: {bad[0]}")
PY
}

runs_dir=$work/runs
rm -rf "$runs_dir"
mkdir -p "$runs_dir/app" "$runs_dir/many-app" "$runs_dir/app64" "$runs_dir/many-app64"
cp "$work/dist/Ardvane.exe" "$runs_dir/app/Ardvane.exe"
cp "$(many_in win32)" "$runs_dir/many-app/Ardvane.exe"
cp "$work/win64/bin/Ardvane.exe" "$runs_dir/app64/Ardvane.exe"
cp "$(many_in win64)" "$runs_dir/many-app64/Ardvane.exe"
if [ "$many_large" -gt 0 ]; then
  mkdir -p "$runs_dir/many-large-app" "$runs_dir/many-large-app64"
  cp "$(many_in win32 -large)" "$runs_dir/many-large-app/Ardvane.exe"
  cp "$(many_in win64 -large)" "$runs_dir/many-large-app64/Ardvane.exe"
fi
results=$runs_dir/results.txt
: >"$results"
tree=
cleanup() {  # also stops a memory watcher left by a failed round
  touch "$runs_dir/stop"
  [ -z "$tree" ] || rm -rf "$tree"
  wineserver -k || true
}
trap cleanup EXIT

# The discovery tree, made once in the prefix's drive C (bench/discovery.sh's shape).
if [ "$folders" -gt 0 ]; then
  roots="$WINEPREFIX/drive_c/Program Files"
  [ -e "$roots/Quillmere" ] && { echo "\"$roots/Quillmere\" exists; move it away first" >&2; exit 1; }
  tree="$roots/Quillmere"
  python3 "$root/bench/make-discovery-tree.py" "$tree" "$folders"
  find "$tree" >/dev/null  # warm the file system cache once
fi

now() { date +%s.%N; }
timed() {  # name command...: wall seconds into the results
  local name=$1 start end
  shift
  start=$(now)
  "$@" >/dev/null 2>&1
  end=$(now)
  echo "$name $(echo "$end - $start" | bc)" >>"$results"
}

# The highest resident size (VmHWM) of the emulated Ardvane process while it runs.
watch_peak() {
  local peak=0 pid kb
  while [ ! -e "$runs_dir/stop" ]; do
    for pid in $(pgrep -f 'app.Ardvane.exe' || true); do
      kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      [ "${kb:-0}" -gt "$peak" ] && peak=$kb
    done
    echo "$peak" >"$runs_dir/peak_kb"
    sleep 0.2
  done
}

# The driver's line for one install of `exe` into a fresh installation folder; fails the
# benchmark when the install is not whole. An install that gives no time (the updater hung
# in the emulator, or ended without its box) within ROW_LIMIT seconds (default 300) is
# recorded as unfinished, its prefix's programs ended, and the summary names it.
drive() {  # name exe archive [driver]: the driver of the updater's bitness
  local inst=$runs_dir/inst-$1 line run=${4:-$driver}
  rm -rf "$inst" && mkdir -p "$inst"
  echo host >"$inst/Quillmere.exe"
  line=$(timeout "${ROW_LIMIT:-300}" "$(wine_loader_for "$run")" "$run" "$(winpath "$2")" "$(winpath "$inst")\\" | tr -d '\r') || true
  if [[ "$line" != *seconds=* ]]; then
    echo "$1: no time (${line:-the driver said nothing}); the row is left out of this round" >&2
    echo "unfinished_$1 1" >>"$results"
    wineserver -k || true
    rm -rf "$inst"
    return
  fi
  check_crc "$1" "$3" "$inst" >&2
  rm -rf "$inst"
  echo "$line"
  echo "$1 $(echo "$line" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')" >>"$results"
}

record_memory() {  # name line: the working sets and committed memory the driver's line gives
  local kind
  for kind in peak idle; do
    echo "$1_${kind}_ws $(echo "$2" | sed -n "s/.*${kind}_working_set=\([0-9]*\).*/\1/p")" >>"$results"
    echo "$1_${kind}_private $(echo "$2" | sed -n "s/.* ${kind}_pagefile=\([0-9]*\).*/\1/p")" >>"$results"
  done
}

sevenza_x() {  # name archive [7za.exe]: 7za under wine into a fresh folder
  local out=$runs_dir/7za-out exe=${3:-$sevenza}
  rm -rf "$out" && mkdir -p "$out"
  timed "$1" "$(wine_loader_for "$exe")" "$exe" x -y "-o$(winpath "$out")" "$(winpath "$2")"
  check_crc "$1" "$2" "$out"
  rm -rf "$out"
}

# The floor's rows (NAME_inflate, NAME_durable, NAME_copy), its program given the archive,
# its folder and the copy's path in the form `form` makes; both folders and the copy are
# checked afterwards, then removed.
as_is() { echo "$1"; }
floor_row() {  # name form program...
  local name=$1 form=$2 out=$runs_dir/floor-out copy=$runs_dir/floor-copy.zip
  shift 2
  rm -rf "$out" "$out-copy" "$copy" && mkdir -p "$out"
  "$@" "$($form "$archive")" "$($form "$out")" "$($form "$copy")" | tr -d '\r' | sed "s/^/${name}_/" >>"$results"
  check_crc "$name" "$archive" "$out"
  check_crc "${name}_copy" "$archive" "$out-copy"
  cmp -s "$archive" "$copy" || { echo "$name: the archive's copy differs from the archive" >&2; exit 1; }
  rm -rf "$out" "$out-copy" "$copy"
}

for i in $(seq "$runs"); do
  wine_use_prefix win32 >/dev/null
  rm -f "$runs_dir/stop"
  watch_peak &
  watcher=$!
  line=$(drive ardvane "$runs_dir/app/Ardvane.exe" "$archive")
  touch "$runs_dir/stop"
  wait "$watcher" || true
  record_memory ardvane "$line"
  echo "ardvane_peak_rss_kb $(cat "$runs_dir/peak_kb")" >>"$results"
  echo "run $i: $line"
  sevenza_x 7za_start "$empty_zip"
  sevenza_x 7za "$archive"
  for tool in unzip bsdtar 7z native native_1; do
    out=$runs_dir/$tool-$i
    rm -rf "$out" && mkdir -p "$out"
    case $tool in
      unzip) timed unzip unzip -o -q "$archive" -d "$out" ;;
      bsdtar) timed bsdtar bsdtar -xf "$archive" -C "$out" ;;
      7z) timed 7z 7z x -y "-o$out" "$archive" ;;
      native) timed native_core "$native" "$archive" "$out" ;;
      native_1) timed native_core_1 env ZIP_BENCH_THREADS=1 "$native" "$archive" "$out" ;;
    esac
    check_crc "$tool" "$archive" "$out"
    rm -rf "$out"
  done
  line=$(drive ardvane_many "$runs_dir/many-app/Ardvane.exe" "$many_zip")
  echo "run $i many: $line"
  sevenza_x 7za_many "$many_zip"
  if [ "$many_large" -gt 0 ]; then
    line=$(drive ardvane_many_large "$runs_dir/many-large-app/Ardvane.exe" "$many_large_zip")
    echo "run $i many (large): $line"
    sevenza_x 7za_many_large "$many_large_zip"
  fi
  # At native speed in the 64-bit prefix: the 64-bit build, 7za x64, and the floor.
  wine_use_prefix win64 >/dev/null
  line=$(drive ardvane64 "$runs_dir/app64/Ardvane.exe" "$archive" "$driver64")
  record_memory ardvane64 "$line"
  echo "run $i x64: $line"
  sevenza_x 7za64_start "$empty_zip" "$sevenza64"
  sevenza_x 7za64 "$archive" "$sevenza64"
  floor_row floor as_is "$work/floor"
  floor_row floor_wine winpath "$(wine_loader_for "$work/floor64.exe")" "$work/floor64.exe"
  line=$(drive ardvane64_many "$runs_dir/many-app64/Ardvane.exe" "$many_zip" "$driver64")
  echo "run $i x64 many: $line"
  if [ "$many_large" -gt 0 ]; then
    line=$(drive ardvane64_many_large "$runs_dir/many-large-app64/Ardvane.exe" "$many_large_zip" "$driver64")
    echo "run $i x64 many (large): $line"
  fi
  if [ "$folders" -gt 0 ]; then
    wine_use_prefix win32 >/dev/null
    line=$(wine "$discovery" --gtest_filter='Bench.*' --gtest_also_run_disabled_tests 2>/dev/null | grep '^first show search' | tr -d '\r')
    echo "search $(echo "$line" | sed -n 's/^first show search: \([0-9.]*\) s.*/\1/p')" >>"$results"
    timed cmd_start wine cmd /c exit 0
    start=$(now)
    # Given at most DIR_LIMIT seconds (default 300): under emulation it can take minutes.
    found=$(timeout "${DIR_LIMIT:-300}" wine cmd /c dir /s /b 'C:\Program Files\Quillmere\Quillmere.exe' 2>/dev/null |
      tr -d '\r' || echo "(stopped after ${DIR_LIMIT:-300} s)")
    echo "dir_peer $(echo "$(now) - $start" | bc)" >>"$results"
    echo "run $i search: $line; dir found: $found"
  fi
done

python3 - "$results" "$payload" "$many" "$many_large" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, *value = line.split()
    if value and value[0]: rows.setdefault(name, []).append(float(value[0]))
payload, many, many_large = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
med = {k: statistics.median(v) for k, v in rows.items()}
print(f"payload archive: {payload} bytes; runs: {len(rows.get('ardvane', []))}")
for k in sorted(rows):
    print(f"  {k:20s} " + " ".join(f"{v:8.2f}" for v in rows[k]))
print("native, x bsdtar (median):")
for k in ("unzip", "bsdtar", "7z", "native_core", "native_core_1"):
    if k in med:
        print(f"  {k:14s} {med[k]:8.2f} s   x bsdtar {med[k] / med['bsdtar']:6.2f}")
if "7za" in med and "7za_start" in med:
    net = med["7za"] - med["7za_start"]
    print(f"under wine: 7za start {med['7za_start']:.2f} s, 7za extraction net {net:.2f} s")
    if "ardvane" in med:
        print(f"  Ardvane click-to-box {med['ardvane']:.2f} s   x 7za net {med['ardvane'] / net:5.2f}   (goal <= 0.5)")
if "7za_many" in med and "ardvane_many" in med:
    net = med["7za_many"] - med.get("7za_start", 0)
    print(f"many entries ({many}): Ardvane {med['ardvane_many']:.2f} s = {1000 * med['ardvane_many'] / many:.1f} ms/entry;"
          f" 7za net {net:.2f} s = {1000 * net / many:.1f} ms/entry   ratio {med['ardvane_many'] / net:5.2f}")
if "7za_many_large" in med and "ardvane_many_large" in med:
    net = med["7za_many_large"] - med.get("7za_start", 0)
    print(f"many entries ({many_large}): Ardvane {med['ardvane_many_large']:.2f} s = {1000 * med['ardvane_many_large'] / many_large:.1f} ms/entry;"
          f" 7za net {net:.2f} s = {1000 * net / many_large:.1f} ms/entry   ratio {med['ardvane_many_large'] / net:5.2f}")
    if "ardvane_many" in med:
        small, large = med["ardvane_many"] / many, med["ardvane_many_large"] / many_large
        print(f"  per entry, {many_large} against {many}: x {large / small:.2f}   (goal: within a third, 0.75 to 1.33)")
if "7za64" in med and "7za64_start" in med:
    net = med["7za64"] - med["7za64_start"]
    floor = med.get("floor_durable", float("nan"))
    print(f"native speed (wine64): 7za x64 start {med['7za64_start']:.2f} s, extraction net {net:.2f} s;"
          f" floor {floor:.2f} s (two threads inflating into files, an fsync each; inflate alone {med.get('floor_inflate', 0):.2f} s)")
    wine_floor = med.get("floor_wine_durable", float("nan"))
    print(f"  the same floor under wine64 {wine_floor:.2f} s = x 7za x64 net {wine_floor / net:5.2f}"
          f" (inflate alone {med.get('floor_wine_inflate', 0):.2f} s)")
    copy, wine_copy = med.get("floor_copy", float("nan")), med.get("floor_wine_copy", float("nan"))
    print(f"  with the archive's copy written beside: natively {copy:.2f} s, under wine64 {wine_copy:.2f} s")
    if "ardvane64" in med:
        a = med["ardvane64"]
        print(f"  Ardvane x64 click-to-box {a:.2f} s   x 7za x64 net {a / net:5.2f}   (goal <= 0.5)"
              f"   x floor {a / floor:5.2f}   (goal <= 1.3)")
        print(f"    x floor under wine64 {a / wine_floor:5.2f};   x floor with the copy: natively {a / copy:5.2f},"
              f" under wine64 {a / wine_copy:5.2f}")
    for k, n in (("ardvane64_many", many), ("ardvane64_many_large", many_large)):
        if k in med:
            print(f"  Ardvane x64, {n} entries: {med[k]:.2f} s = {1000 * med[k] / n:.2f} ms/entry")
if "search" in med and "dir_peer" in med:
    net = med["dir_peer"] - med.get("cmd_start", 0)
    print(f"first-show search {med['search']:.2f} s; cmd dir /s /b net {net:.2f} s (start {med.get('cmd_start', 0):.2f} s)"
          f"   ratio {med['search'] / net:5.2f}   (goal <= 1)")
mib = 1 << 20
# Before the click the payload is resident only if the loader copied the image's sections
# (see bench/memory.sh): compare the peaks too.
for key, what in (("ardvane", "Ardvane"), ("ardvane64", "Ardvane x64")):
    if f"{key}_idle_ws" in med and f"{key}_peak_ws" in med:
        idle, peak = med[f"{key}_idle_ws"] / mib, med[f"{key}_peak_ws"] / mib
        print(f"{what} working set before the click {idle:.1f} MiB, peak {peak:.1f} MiB:"
              f" the install adds {peak - idle:.1f} MiB (goal <= 10 MB = {10e6 / mib:.2f} MiB)")
    if f"{key}_idle_private" in med and f"{key}_peak_private" in med:
        idle, peak = med[f"{key}_idle_private"] / mib, med[f"{key}_peak_private"] / mib
        print(f"  committed private memory before the click {idle:.1f} MiB, peak {peak:.1f} MiB: the install adds {peak - idle:.1f} MiB"
              " (the working set also counts the carried archive's pages it reads, backed by the program's file)")
unfinished = {k[len("unfinished_"):]: len(v) for k, v in rows.items() if k.startswith("unfinished_")}
if unfinished:
    print("rows left out of a round (no time: hung in the emulator or ended without the box): "
          + ", ".join(f"{k} x{n}" for k, n in sorted(unfinished.items())))
if "ardvane_peak_rss_kb" in med:
    print(f"Ardvane peak RSS of the emulated process (qemu VmHWM): {med['ardvane_peak_rss_kb'] / 1024:.1f} MiB")
PY
