#!/usr/bin/env bash
# Builds the programs into dist/ (Ardvane.exe, ArdvaneDeploy.exe, Sollix.exe; the native tools
# and tests into build/native).
#   BUILD_DIR      build folder (default: build)
#   RUNTIME_DIR    a browser runtime folder to pack instead of the generated stand-in
#   SIGN_CERT, SIGN_KEY   PEM certificate and unencrypted key: sign Sollix.exe (before it is
#                  packed), Ardvane.exe and ArdvaneDeploy.exe with Authenticode; unset: nothing is signed
#   SIGN_TIMESTAMP_URL    optional RFC 3161 time-stamp server for those signatures
#   PROGRAMS_ONLY  1: build the programs and the packer only, no tests (for releases)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

bash "$root/scripts/setup.sh"

absolute() { [ -z "$1" ] || realpath -m -- "$1"; }
native_targets=() win32_targets=()
if [ "${PROGRAMS_ONLY:-}" = 1 ]; then
  native_targets=(--target ardvane-pack) win32_targets=(--target Sollix Ardvane ArdvaneDeploy)
fi

cmake -S "$root" -B "$build/native" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build/native" -j "$jobs" "${native_targets[@]}"

cmake -S "$root" -B "$build/win32" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw32.cmake" \
  -DARDVANE_HOST_TOOLS_DIR="$build/native/bin" \
  -DARDVANE_DIST_DIR="${DIST_DIR:-$root/dist}" \
  -DARDVANE_RUNTIME_DIR="${RUNTIME_DIR:-}" \
  -DARDVANE_SIGN_CERT="$(absolute "${SIGN_CERT:-}")" \
  -DARDVANE_SIGN_KEY="$(absolute "${SIGN_KEY:-}")" \
  -DARDVANE_SIGN_TIMESTAMP_URL="${SIGN_TIMESTAMP_URL:-}" >/dev/null
cmake --build "$build/win32" -j "$jobs" "${win32_targets[@]}"
