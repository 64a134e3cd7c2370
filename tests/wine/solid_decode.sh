#!/bin/bash
# The Windows build's solid-stream decoders under Wine, on streams the zstd
# and xz tools write here: they decode to the original bytes, and a damaged
# or unchecked stream is refused with its reason.
#
#   solid_decode.sh --bin DIR --prefix WINEPREFIX --work DIR
# Exit status 0 passed, 1 failed, 77 skipped (no zstd or xz tool).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin= prefix= work=
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "solid_decode.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for tool in zstd xz; do
  command -v $tool >/dev/null || { echo "SKIP: no $tool here (make deps)"; exit 77; }
done
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

dir=$work/solid-decode
rm -rf "$dir"
mkdir -p "$dir"
# Text that compresses and noise that does not, some 3 MB.
for i in $(seq 1 20000); do echo "line $i of the payload, $((i * 7919 % 1000))"; done >"$dir/plain"
head -c 2000000 /dev/urandom >>"$dir/plain"
head -c 1000 /dev/urandom >"$dir/stub"

# decode NAME STREAM: the stream put behind the stub bytes and decoded there.
decode() {
  cat "$dir/stub" "$2" >"$dir/$1.setup"
  rm -f "$dir/$1.out"
  status=0
  "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 "$bin/solid_decode.exe" \
    "$(winpath "$dir/$1.setup")" 1000 "$(stat -c %s "$2")" "$(winpath "$dir/$1.out")" \
    >"$dir/$1.log" 2>&1 || status=$?
}

zstd -q -19 --check -c <"$dir/plain" >"$dir/a.zst"
zstd -q --long=27 -c <"$dir/plain" >"$dir/long.zst"
xz -9e -c "$dir/plain" >"$dir/a.xz"
xz -6 -C sha256 -T2 --block-size=500000 -c "$dir/plain" >"$dir/blocks.xz"
for name in a.zst long.zst a.xz blocks.xz; do
  decode "$name" "$dir/$name"
  if [ "$status" = 0 ] && cmp -s "$dir/plain" "$dir/$name.out"; then ok "$name decodes to the original"
  else fail "$name: status $status: $(cat "$dir/$name.log")"; fi
done

# Refused, with the reason: a flipped byte, an unchecked stream, a cut one.
cp "$dir/a.zst" "$dir/flipped.zst"
printf '\x55' | dd of="$dir/flipped.zst" bs=1 seek=$(( $(stat -c %s "$dir/a.zst") / 2 )) conv=notrunc 2>/dev/null
zstd -q --no-check -c <"$dir/plain" >"$dir/nocheck.zst"
xz -C none -c "$dir/plain" >"$dir/nocheck.xz"
head -c $(( $(stat -c %s "$dir/a.xz") - 100 )) "$dir/a.xz" >"$dir/cut.xz"
check_refused() {  # NAME TEXT
  decode "$1" "$dir/$1"
  if [ "$status" = 1 ] && grep -q "$2" "$dir/$1.log"; then ok "$1 refused: $(tr -d '\r' <"$dir/$1.log")"
  else fail "$1: status $status, expected 1 and \"$2\": $(cat "$dir/$1.log")"; fi
}
check_refused flipped.zst "damaged"
check_refused nocheck.zst "without a content checksum"
check_refused nocheck.xz "no integrity check"
check_refused cut.xz "cut short"

echo "$failures failed"
[ "$failures" = 0 ]
