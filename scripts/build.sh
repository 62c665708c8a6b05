#!/usr/bin/env bash
# Builds the programs into dist/ (Ardvane.exe, ArdvaneDeploy.exe, Sollix.exe; the native tools
# and tests into build/native), then the 64-bit test vehicle into build/win64 (the programs
# and every test, never shipped).
#   BUILD_DIR      build folder (default: build)
#   RUNTIME_DIR    a browser runtime folder to pack instead of the generated stand-in
#   SIGN_CERT, SIGN_KEY   PEM certificate and unencrypted key: sign Sollix.exe (before it is
#                  packed), Ardvane.exe and ArdvaneDeploy.exe with Authenticode; unset: nothing is signed
#   SIGN_TIMESTAMP_URL    optional RFC 3161 time-stamp server for those signatures
#   PROGRAMS_ONLY  1: build the programs and the packer only, no tests (for releases)
#   DEMO_ONLY      1: only what scripts/demo.sh shows: the packer, Ardvane.exe (with Sollix.exe
#                  packed in it) and the program that saves a picture of its window
#   SKIP_WIN32_TESTS  1: of the 32-bit build only what the 64-bit one needs (test.sh --fast)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

bash "$root/scripts/setup.sh"

absolute() { [ -z "$1" ] || realpath -m -- "$1"; }
native_targets=() win32_targets=()
if [ "${PROGRAMS_ONLY:-}" = 1 ]; then
  native_targets=(--target ardvane-pack) win32_targets=(--target Sollix Ardvane ArdvaneDeploy)
elif [ "${DEMO_ONLY:-}" = 1 ]; then
  native_targets=(--target ardvane-pack) win32_targets=(--target Sollix Ardvane ardvane_snapshot)
elif [ "${SKIP_WIN32_TESTS:-}" = 1 ]; then
  win32_targets=(--target Sollix ardvane_payload_archive ardvane_standin_runtime_library ardvane_standin_other_library)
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
[ "${PROGRAMS_ONLY:-}" = 1 ] || [ "${DEMO_ONLY:-}" = 1 ] && exit 0

# The payload is the 32-bit build's: the 64-bit programs are never packed or shipped.
cmake -S "$root" -B "$build/win64" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
  -DARDVANE_HOST_TOOLS_DIR="$build/native/bin" \
  -DARDVANE_WIN32_BUILD_DIR="$build/win32" \
  -DARDVANE_DIST_DIR="$build/win64/bin" >/dev/null
cmake --build "$build/win64" -j "$jobs"
