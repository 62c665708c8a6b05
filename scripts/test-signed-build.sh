#!/usr/bin/env bash
# The release path end to end, with a throwaway certificate and a small fixture runtime in
# place of the real one: scripts/release.sh builds a signed release in a build folder of its
# own, and the signatures, the helper packed into the updater and the release folder are
# checked. Takes minutes (a fresh build of both programs), so it is not part of test.sh.
#   WORK_DIR   where to build (default: a new temporary folder, removed afterwards)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
py=/usr/bin/python3
tests=$root/updater/tests
work=${WORK_DIR:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/signed-build.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$root/scripts/setup.sh"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Ardvane test signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
rm -rf "$work/runtime"
"$py" "$tests/payload/fixture_runtime.py" distribution "$work/runtime"

build=$work/build dist=$work/build/dist release=$work/release
export SIGN_CERT=$work/cert.pem SIGN_KEY=$work/key.pem RELEASE_BUILD_DIR=$build RELEASE_DIR=$release
start=$SECONDS
bash "$root/scripts/release.sh" "$work/runtime"
echo "signed release built in $((SECONDS - start)) s"

for exe in "$dist/Sollix.exe" "$dist/Ardvane.exe" "$dist/ArdvaneDeploy.exe" "$release/Sollix.exe" "$release/Ardvane.exe" \
           "$release/ArdvaneDeploy.exe"; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "$exe: signature not accepted"; }
done
echo "ok: osslsigncode verify accepts the three programs against the test certificate"

"$py" -B - "$dist/Ardvane.exe" "$dist/Sollix.exe" "$root/scripts" <<'PY' || fail "the packed helper is not the signed one"
import io, pathlib, sys, zipfile
sys.path.insert(0, sys.argv[3])
import release_tool
with zipfile.ZipFile(io.BytesIO(release_tool.embedded_archive(sys.argv[1]))) as z:
    packed = z.read(z.namelist()[-1])
assert release_tool.is_signed(sys.argv[2])
sys.exit(0 if packed == pathlib.Path(sys.argv[2]).read_bytes() else 1)
PY
echo "ok: the helper inside the embedded archive is byte-identical to the signed dist/Sollix.exe"

"$py" "$tests/release/version_block.py" "$dist/Ardvane.exe" real
"$py" "$tests/release/version_block.py" "$dist/ArdvaneDeploy.exe" real --deploy
(cd "$release" && sha256sum --check --strict SHA256SUMS)
grep -qx "Signed: yes (Authenticode, SHA-256), all three programs" "$release/RELEASE.txt" || fail "RELEASE.txt: $(cat "$release/RELEASE.txt")"
echo "ok: $release holds the signed release"

# What signing adds to a build: one signer run per program (nothing else is rebuilt for it).
for exe in Sollix.exe Ardvane.exe ArdvaneDeploy.exe; do
  osslsigncode remove-signature -in "$dist/$exe" -out "$work/unsigned-$exe" >/dev/null
  t0=$(date +%s.%N)
  bash "$root/scripts/sign-exe.sh" "$work/unsigned-$exe" "$SIGN_CERT" "$SIGN_KEY"
  echo "signing $exe ($(stat -c %s "$work/unsigned-$exe") bytes) takes $(awk "BEGIN { printf \"%.2f\", $(date +%s.%N) - $t0 }") s"
done

# A key that does not belong to the certificate stops the build with the signer's message.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=other" -keyout "$work/other-key.pem" \
  -out "$work/other-cert.pem" 2>/dev/null
if SIGN_KEY=$work/other-key.pem BUILD_DIR=$build DIST_DIR=$dist RUNTIME_DIR=$work/runtime PROGRAMS_ONLY=1 \
    bash "$root/scripts/build.sh" >"$work/bad.log" 2>&1; then
  fail "a build signed with a mismatched key succeeded"
fi
grep -q "sign-exe: signing .*Sollix.exe failed" "$work/bad.log" || { cat "$work/bad.log" >&2; fail "no signer message"; }
echo "ok: a mismatched key stops the build with the signer's message:"
grep -A3 "sign-exe: signing" "$work/bad.log" | sed 's/^/    /'
echo "PASS"
