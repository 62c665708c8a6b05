#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's archive.
# Idempotent: when every package is already there it returns in about a second.
set -euo pipefail

packages=(
  cmake ninja-build make gcc g++ python3 python3-pefile
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev g++-mingw-w64-x86-64-posix
  zlib1g-dev clang libclang-rt-14-dev googletest
  wine wine32:i386 wine64 xvfb xauth imagemagick
  unzip zip p7zip-full libarchive-tools icoutils osslsigncode openssl
)

# Where the kernel runs no 32-bit code, 32-bit wine runs under qemu-i386. Bookworm's qemu 7.2
# gives a thread that returns from a signal the thread storage of the thread started last
# (README, the 32-bit lane), which hangs or kills a 32-bit wine program with two threads;
# the qemu 10 of bookworm-backports keeps each thread its own. So on bookworm qemu-user
# comes from there, through apt and the archive's signed index like every other package.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
from_backports=()
if [ "$codename" = bookworm ]; then
  from_backports=(qemu-user)
else
  packages+=(qemu-user-static)
fi

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  missing=("${packages[@]}")
else
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi

missing_backports=()
for p in ${from_backports[@]+"${from_backports[@]}"}; do
  dpkg-query -W -f='${Status} ${Version}' "$p" 2>/dev/null | grep -q 'install ok installed .*~bpo' || missing_backports+=("$p")
done

export DEBIAN_FRONTEND=noninteractive
if ((${#missing_backports[@]})) && ! grep -rqs '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "deb http://deb.debian.org/debian bookworm-backports main" >/etc/apt/sources.list.d/ardvane-bookworm-backports.list
fi
if ((${#missing[@]} + ${#missing_backports[@]})); then
  echo "setup: installing ${missing[*]} ${missing_backports[*]}"
  apt-get update -qq
fi
if ((${#missing[@]})); then
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if ((${#missing_backports[@]})); then
  apt-get install -y -qq --no-install-recommends -t bookworm-backports "${missing_backports[@]}" >/dev/null
fi
