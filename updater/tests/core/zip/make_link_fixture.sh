#!/bin/sh
# Links inside installation folders for the extractor's tests, made on the host because
# wine cannot make them: one folder per case, each link leading into "outside".
set -eu
root=$1
rm -rf "$root"
mkdir -p "$root/outside" "$root/folder-link" "$root/file-link"
printf 'victim' >"$root/outside/victim.dll"
ln -s "$root/outside" "$root/folder-link/locales"
ln -s "$root/outside/victim.dll" "$root/file-link/libcef.dll"
