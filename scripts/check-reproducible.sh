#!/usr/bin/env bash
# Builds this tree twice from scratch, each time from its own copy in a different
# temporary folder, and compares the programs byte for byte. Takes two full builds
# (several minutes), so it is not part of scripts/test.sh.
#   KEEP=1   keep the temporary folders (their path is printed) to look at a difference
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ardvane-repro.XXXXXX")
if [ -n "${KEEP:-}" ]; then echo "Working in $work"; else trap 'rm -rf "$work"' EXIT; fi

# Different lengths on purpose: a folder name that leaks into an image shifts everything.
sides=(a "second-build-in-a-longer-folder")
for side in "${sides[@]}"; do
  # Both copies first, so that both builds see the same files: the files git knows or
  # would add (uncommitted changes included), never build outputs.
  mkdir -p "$work/$side/src"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - --no-recursion) |
    tar -xf - -C "$work/$side/src"
done
for side in "${sides[@]}"; do
  echo "Building in $work/$side ..."
  if ! BUILD_DIR=$work/$side/build DIST_DIR=$work/$side/dist bash "$work/$side/src/scripts/build.sh" >"$work/$side/build.log" 2>&1; then
    tail -n 30 "$work/$side/build.log"
    echo "The build in $work/$side failed" >&2
    exit 2
  fi
done

status=0
for program in Ardvane.exe ArdvaneDeploy.exe Sollix.exe; do
  one=$work/${sides[0]}/dist/$program two=$work/${sides[1]}/dist/$program
  if cmp -s "$one" "$two"; then
    echo "$program: identical ($(stat -c %s "$one") bytes, sha256 $(sha256sum "$one" | cut -c1-16)...)"
  else
    echo "$program: DIFFERENT"
    cmp -l "$one" "$two" | head -n 10
    status=1
  fi
done
exit $status
