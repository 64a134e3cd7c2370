#!/bin/sh
# Signs a Windows setup the way an author would, with a throwaway
# self-signed certificate, and checks that the signature verifies.
#
#   sign-check.sh SETUP.exe SIGNED.exe [WORKDIR]
#
# The key and certificate are made in WORKDIR (default: SIGNED.exe's
# directory). A self-signed certificate is trusted only when it is named as
# its own authority, hence `verify -CAfile`.
set -eu
[ $# -ge 2 ] || { echo "usage: sign-check.sh SETUP.exe SIGNED.exe [WORKDIR]" >&2; exit 2; }
in=$1 out=$2
work=${3:-$(dirname "$out")}
for tool in openssl osslsigncode; do
  command -v $tool >/dev/null || { echo "sign-check.sh: $tool is missing" >&2; exit 77; }
done
mkdir -p "$work"
key=$work/test-signer.key cert=$work/test-signer.pem
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 \
  -subj "/CN=setup32 test signer" -keyout "$key" -out "$cert" 2>/dev/null
rm -f "$out"
osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Veltrane Setup" \
  -in "$in" -out "$out" >/dev/null
osslsigncode verify -CAfile "$cert" -in "$out" >"$work/verify.log" 2>&1 || {
  cat "$work/verify.log" >&2; echo "sign-check.sh: signature of $out does not verify" >&2; exit 1; }
echo "signed and verified: $out"
