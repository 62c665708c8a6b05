#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's archive.
# Idempotent: when every package is already there it returns in about a second.
set -euo pipefail

packages=(
  cmake ninja-build make gcc g++ python3 python3-pefile
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev g++-mingw-w64-x86-64-posix
  zlib1g-dev clang libclang-rt-14-dev googletest
  wine wine32:i386 wine64 xvfb xauth imagemagick qemu-user-static
  unzip zip p7zip-full libarchive-tools icoutils osslsigncode openssl
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  missing=("${packages[@]}")
else
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
