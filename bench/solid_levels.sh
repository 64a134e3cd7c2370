#!/bin/bash
# Sizes and speeds of the solid payload's codecs on one tar: zstd's levels
# (and its long window) and xz's presets, each compressed in one thread as
# the packer does by default, then decoded (the engine's work). Each setting
# twice: with the libraries' own command-line tools (Debian's build), and
# with this build's encoder and decoders (bench/solid_pack.cpp: the
# decoders as the engines carry them, the size known to the encoder).
#
#   solid_levels.sh [TAR [BUILD]]   (default: a tar of /usr/lib/python3.11, build)
#
# Prints a Markdown table: compressed bytes, ratio to the tar, compression
# and decoding seconds (wall clock, best of REPEAT runs, default 1), and the
# tool decoder's peak resident memory.
set -euo pipefail
repeat=${REPEAT:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar_file=${1:-}
ours=${2:-build}/bin/solid_pack
[ -x "$ours" ] || { echo "solid_levels.sh: $ours is missing (cmake --build ${2:-build} --target solid_pack)" >&2; exit 1; }
if [ -z "$tar_file" ]; then
  tar_file=$work/tree.tar
  tar -C /usr/lib --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cf "$tar_file" python3.11
fi
size=$(stat -c %s "$tar_file")

best() {  # COMMAND...: the best wall-clock seconds of $repeat runs (peak KiB left in $work/peak)
  local t p best_t=
  for _ in $(seq 1 "$repeat"); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@"
    read -r t p <"$work/time"
    echo "$p" >"$work/peak"
    if [ -z "$best_t" ] || awk "BEGIN { exit !($t < $best_t) }"; then best_t=$t; fi
  done
  echo "$best_t"
}

echo "tar: $tar_file, $size bytes"
echo
echo "| codec | options | bytes | ratio | compress s | decode s | decode MiB peak |"
echo "|---|---|---:|---:|---:|---:|---:|"
run() {  # LABEL OPTIONS COMPRESS-COMMAND DECODE-COMMAND OURS-ARGUMENTS
  local c d
  c=$(best sh -c "$3 <\"$tar_file\" >\"$work/out\"")
  local bytes; bytes=$(stat -c %s "$work/out")
  d=$(best sh -c "$4 <\"$work/out\" >/dev/null")
  printf '| %s | %s | %s | %.3f | %s | %s | %d |\n' "$1" "$2" "$bytes" \
    "$(awk "BEGIN { print $bytes / $size }")" "$c" "$d" $(($(cat "$work/peak") / 1024))
  # shellcheck disable=SC2086
  read -r bytes c d < <("$ours" "$tar_file" $5)
  printf '| %s | %s | %s | %.3f | %s | %s | |\n' "ours" "$2" "$bytes" \
    "$(awk "BEGIN { print $bytes / $size }")" "$c" "$d"
}
for level in 3 9 19; do
  run zstd "-$level" "zstd -q -T1 -$level --check -c" "zstd -q -d -c" "zstd $level"
done
run zstd "-19 --long=27" "zstd -q -T1 -19 --long=27 --check -c" "zstd -q -d --long=27 -c" "zstd 19 --long"
run zstd "--ultra -22" "zstd -q -T1 --ultra -22 --check -c" "zstd -q -d -c" "zstd 22"
run zstd "--ultra -22 --long=27" "zstd -q -T1 --ultra -22 --long=27 --check -c" "zstd -q -d --long=27 -c" "zstd 22 --long"
run zstd "-19, 4 threads" "zstd -q -T4 -19 --check -c" "zstd -q -d -c" "zstd 19 --threads 4"
for preset in 6 9; do
  run xz "-$preset" "xz -q -T1 -$preset -C crc64 -c" "xz -q -d -c" "xz $preset"
done
run xz "-9e" "xz -q -T1 -9e -C crc64 -c" "xz -q -d -c" "xz 9 --extreme"
run xz "-9e, 4 threads" "xz -q -T4 -9e -C crc64 -c" "xz -q -d -c" "xz 9 --extreme --threads 4"
