#!/usr/bin/env bash
# Fails when clang-format would change any tracked C or C++ source (.clang-format is the
# tree's one layout) and names each such file; fix one with `clang-format -i FILE`.
# Only tracked files are read: what the build generates lives in build/ and is not tracked.
#   check-format.sh [ROOT]   ROOT: the source tree (default: this script's)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }

files=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] && files+=("$file")  # a file deleted but not yet committed is skipped
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ "${#files[@]}" -gt 0 ] || { echo "check-format: no sources found under $root" >&2; exit 1; }

# One run over all files; each place it would change is reported as "FILE:LINE:COL: error".
report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) && status=0 || status=$?
mapfile -t changed < <(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ "$status" -ne 0 ] && [ "${#changed[@]}" -eq 0 ]; then
  printf 'check-format: clang-format failed:\n%s\n' "$report" >&2
  exit 1
fi
if [ "${#changed[@]}" -gt 0 ]; then
  echo "clang-format would change ${#changed[@]} of ${#files[@]} files (fix: clang-format -i FILE):"
  printf '  %s\n' "${changed[@]}"
  exit 1
fi
echo "all ${#files[@]} C/C++ sources are as clang-format lays them out"
