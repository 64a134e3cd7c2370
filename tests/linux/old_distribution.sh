#!/bin/bash
# A setup made here runs on an older distribution: Debian 11 (glibc 2.31),
# made once by debootstrap (minbase) from the Debian registry this
# machine's apt sources name, and kept in CACHE. The setup, made by quarry
# make-setup with the stock engine, is run inside it by chroot; it must
# install its payload where the author's script puts it, and leave nothing
# in its temporary directory.
#
#   old_distribution.sh BIN CACHE
#     BIN: the build's bin folder (quarry, setup32, setup32-engine).
# Exit status 0 passed, 1 failed, 77 skipped (no root, no debootstrap, no
# registry), with the reason on the last line.
set -euo pipefail
bin=$(cd "$1" && pwd) cache=$2
suite=bullseye
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL $*"; exit 1; }

[ "$(id -u)" = 0 ] || skip "debootstrap and chroot need root"
debootstrap=$(PATH="$PATH:/usr/sbin:/sbin" command -v debootstrap) || skip "debootstrap is not installed (make deps)"

# The Debian registry of this machine: the first URI of a source that
# carries a release itself (not its -security or -updates suites), in
# deb822 (sources.list.d/*.sources) or one-line (sources.list) form.
registry() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      { uri = ""; plain = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { split($i, w, " "); uri = w[2] }
          if ($i ~ /^Suites:/) { n = split($i, w, " "); for (j = 2; j <= n; j++) if (w[j] !~ /-/) plain = 1 }
        }
        if (uri != "" && plain) { print uri; exit } }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) while ($i !~ /\]$/) i++; if ($i ~ /^\[/ || $i ~ /\]$/) i++
                       if ($(i + 1) !~ /-/) { print $i; exit } }' "$f"
  done
}
mirror=$(registry | head -1)
[ -n "$mirror" ] || skip "no Debian registry in this machine's apt sources"

root=$cache/$suite
if [ ! -f "$root/.made" ]; then
  rm -rf "$root" "$root.log"
  mkdir -p "$cache"
  echo "making the $suite chroot in $root (debootstrap --variant=minbase, once)"
  if ! "$debootstrap" --variant=minbase "$suite" "$root" "$mirror" >"$root.log" 2>&1; then
    tail -3 "$root.log"
    rm -rf "$root"
    skip "debootstrap could not make the $suite chroot from $mirror (its log: $root.log)"
  fi
  touch "$root/.made"
fi
libc=$(chroot "$root" /usr/bin/ldd --version 2>/dev/null | head -1 || true)
echo "in the chroot: ${libc:-(ldd does not say)}"

# The setup: the stock engine runs the author's script from the payload.
work=$(mktemp -d "${TMPDIR:-/tmp}/old-distribution.XXXXXX")
trap 'rm -rf "$work" "$root/setup32-test"' EXIT
mkdir -p "$work/app/payload/share"
printf '#!/bin/sh\nset -e\nmkdir -p "$TARGET"\ncp -R share "$TARGET/"\necho "$1" > "$TARGET/argument"\n' \
  >"$work/app/payload/install.sh"
chmod 755 "$work/app/payload/install.sh"
echo "data for the old distribution" >"$work/app/payload/share/data.txt"
"$bin/quarry" make-setup "$work/app" --run './install.sh first' -o "$work/setup" \
  || fail "quarry make-setup"

# Inside the chroot: /setup32-test/{setup,tmp,target}; no /proc there, so
# the setup also finds itself by the path it was started by.
inside=/setup32-test
rm -rf "${root:?}$inside"
mkdir -p "$root$inside/tmp"
cp "$work/setup" "$root$inside/setup"
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin TMPDIR=$inside/tmp TARGET=$inside/target \
  "$inside/setup" </dev/null >"$work/out" 2>&1 || status=$?
cat "$work/out"
[ "$status" = 0 ] || fail "the setup ended with status $status in the $suite chroot"
cmp -s "$work/app/payload/share/data.txt" "$root$inside/target/share/data.txt" \
  || fail "the payload is not where the script put it"
[ "$(cat "$root$inside/target/argument")" = first ] || fail "the script's argument"
left=$(ls -A "$root$inside/tmp")
[ -z "$left" ] || fail "left in TMPDIR: $left"
echo "ok: the setup installed its payload in Debian's $suite and left nothing behind"
