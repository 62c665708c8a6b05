#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode (SHA-256), for the build's signing steps.
#   sign-exe.sh EXE CERT KEY [TIMESTAMP_URL]
# CERT and KEY are PEM files (the key unencrypted); with TIMESTAMP_URL an RFC 3161 time
# stamp is added, so the signature outlives the certificate. On failure the program is left
# unsigned, the signer's own message goes to stderr and the exit status is 1.
# With SOURCE_DATE_EPOCH set, that instant is the signing time, so signing the same program
# again with the same key gives the same bytes.
set -euo pipefail
exe=$1 cert=$2 key=$3 url=${4:-}
signed=$exe.signing
args=(sign -h sha256 -certs "$cert" -key "$key")
[ -n "$url" ] && args+=(-ts "$url")
[ -n "${SOURCE_DATE_EPOCH:-}" ] && args+=(-time "$SOURCE_DATE_EPOCH")

rm -f "$signed"
if ! out=$(osslsigncode "${args[@]}" -in "$exe" -out "$signed" 2>&1); then
  rm -f "$signed"
  echo "sign-exe: signing $exe failed:" >&2
  echo "$out" >&2
  exit 1
fi
mv -f "$signed" "$exe"
