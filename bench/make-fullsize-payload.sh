#!/usr/bin/env bash
# Builds the full-size stand-in payload for the install benchmark: every runtime file at
# the size it has in the real distribution (libcef.dll 164,128,768 bytes, about 323 MB in
# all), packed like the real payload. Prints the archive's size and the time each step took.
# Needs a finished build (scripts/build.sh) for the tool, the stand-in DLLs and the helper.
#   BUILD_DIR  the build folder (default: build)    OUT  where to write (default: $BUILD_DIR/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${OUT:-$build/bench}
tool=$build/native/bin/ardvane-pack
payload=$build/win32/updater/payload
# The helper as built for shipping (the test folders hold copies and planted look-alikes).
helper=${DIST_DIR:-$root/dist}/Sollix.exe
[ -f "$helper" ] || helper=

mkdir -p "$out"
rm -rf "$out/fullsize-runtime"
start=$(date +%s.%N)
"$tool" standin --full-size --out "$out/fullsize-runtime" \
  --runtime-library "$payload/ardvane_standin_runtime_library/libcef.dll" \
  --other-library "$payload/ardvane_standin_other_library/ardvane_standin_other_library.dll"
mid=$(date +%s.%N)
"$tool" pack --runtime "$out/fullsize-runtime" ${helper:+--helper "$helper"} --out "$out/fullsize-payload.zip"
end=$(date +%s.%N)

files=$(du -sb "$out/fullsize-runtime" | cut -f1)
size=$(stat -c %s "$out/fullsize-payload.zip")
printf 'runtime files: %s bytes, written in %.1f s\n' "$files" "$(echo "$mid - $start" | bc)"
printf 'archive: %s (%s bytes), packed in %.1f s\n' "$out/fullsize-payload.zip" "$size" "$(echo "$end - $mid" | bc)"
