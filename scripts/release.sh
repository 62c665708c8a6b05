#!/usr/bin/env bash
# Builds what is shipped: the three programs (the updater, its unattended deployment program
# and the browser helper) with the real browser runtime, signed when a certificate is given,
# into dist/release/ with SHA256SUMS and RELEASE.txt.
#   scripts/release.sh RUNTIME_DIR
#   RUNTIME_DIR    the browser runtime 107.1.11 for 32-bit Windows: the published
#                  distribution (Release/, Resources/) or a flat folder of the 71 files
#   SIGN_CERT, SIGN_KEY, SIGN_TIMESTAMP_URL   as for build.sh; unset: the release is unsigned
#   RELEASE_BUILD_DIR   build folder (default: build/release; the everyday build/ and dist/
#                  are left alone)
#   RELEASE_DIR    where the release goes (default: dist/release)
# A stand-in runtime is refused: without RUNTIME_DIR, or when its libcef.dll is the stand-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RELEASE_BUILD_DIR:-$root/build/release}
out=${RELEASE_DIR:-$root/dist/release}
tool=(/usr/bin/python3 "$root/scripts/release_tool.py")

if (($# != 1)) || [ -z "$1" ]; then
  echo "release: refused: a release needs the real browser runtime 107.1.11; without a runtime folder the" \
       "build packs the generated STAND-IN runtime, which must never be shipped." >&2
  echo "usage: scripts/release.sh RUNTIME_DIR" >&2
  exit 1
fi
runtime=$(realpath -- "$1")
[ -d "$runtime" ] || { echo "release: refused: no folder $1" >&2; exit 1; }

bash "$root/scripts/setup.sh"
"${tool[@]}" check-runtime "$runtime"
BUILD_DIR=$build DIST_DIR=$build/dist RUNTIME_DIR=$runtime PROGRAMS_ONLY=1 bash "$root/scripts/build.sh"
"${tool[@]}" package --ardvane "$build/dist/Ardvane.exe" --deploy "$build/dist/ArdvaneDeploy.exe" --sollix "$build/dist/Sollix.exe" \
  --out "$out"
