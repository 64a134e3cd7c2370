#!/bin/sh
# Fetches and unpacks Debian source packages into a cache folder, with an apt
# configuration of the cache's own: this machine's apt sources turned into
# deb-src entries, lists and downloads kept in the cache. The system's apt
# configuration, lists and cache are left as they are.
#
#   fetch-debian-source.sh CACHE PACKAGE[=VERSION]...
#
# Prints, one a line, the folder each package was unpacked into. A package
# unpacked before (CACHE/PACKAGE.dir names its folder) is not fetched again,
# so a second run needs no network. A VERSION that the sources do not carry
# falls back to the newest they do, with a note on standard error.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 CACHE PACKAGE[=VERSION]..." >&2
  exit 2
fi
cache=$1
shift
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# Builds configured side by side share one cache: one fetch at a time.
exec 9>"$cache.lock"
flock 9

fail() {
  echo "fetch-debian-source: $*" >&2
  exit 1
}

# Every package already unpacked: nothing to fetch.
todo=""
for spec in "$@"; do
  name=${spec%%=*}
  if [ -f "$cache/$name.dir" ] && [ -d "$cache/src/$(cat "$cache/$name.dir")" ]; then
    continue
  fi
  todo="$todo $spec"
done

if [ -n "$todo" ]; then
  command -v apt-get >/dev/null || fail "apt-get not found: the source packages come from this machine's apt sources"
  command -v dpkg-source >/dev/null || fail "dpkg-source not found: install dpkg-dev (make deps)"

  apt_dir=$cache/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  : >"$apt_dir/state/status"

  # One-line sources: each "deb" line again as "deb-src".
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >>"$apt_dir/sources.list"
  done
  # deb822 sources: each enabled stanza whose types name deb, as deb-src.
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    awk '
      function flush() {
        if (stanza != "" && deb && enabled) printf "%s\n", stanza
        stanza = ""; deb = 0; enabled = 1
      }
      BEGIN { enabled = 1 }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      tolower($1) == "types:" {
        for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1
        stanza = stanza "Types: deb-src\n"; next
      }
      tolower($1) == "enabled:" && tolower($2) == "no" { enabled = 0 }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$sources" >"$apt_dir/sources.list.d/$(basename "$sources")"
  done
  if ! grep -q -r -E '^(deb-src|Types: deb-src)' "$apt_dir/sources.list" "$apt_dir/sources.list.d"; then
    fail "this machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d) name no deb archive to take sources from"
  fi

  apt_private() {
    apt-get -q \
      -o Dir::Etc::sourcelist="$apt_dir/sources.list" \
      -o Dir::Etc::sourceparts="$apt_dir/sources.list.d" \
      -o Dir::State="$apt_dir/state" \
      -o Dir::State::status="$apt_dir/state/status" \
      -o Dir::Cache="$apt_dir/cache" \
      -o APT::Sandbox::User="$(id -un)" \
      "$@"
  }

  log=$cache/fetch.log
  : >"$log"
  if ! apt_private update >>"$log" 2>&1; then
    tail -n 20 "$log" >&2
    fail "cannot read the source lists of this machine's apt sources (log: $log)"
  fi

  mkdir -p "$cache/src"
  for spec in $todo; do
    name=${spec%%=*}
    ls -1 "$cache/src" | sort >"$cache/before.txt"
    if ! (cd "$cache/src" && apt_private source "$spec") >>"$log" 2>&1; then
      if [ "$spec" != "$name" ]; then
        echo "fetch-debian-source: $spec is not in the sources; taking the newest $name they carry" >&2
        (cd "$cache/src" && apt_private source "$name") >>"$log" 2>&1 || {
          tail -n 20 "$log" >&2
          fail "cannot fetch the source package $name (log: $log)"
        }
      else
        tail -n 20 "$log" >&2
        fail "cannot fetch the source package $name (log: $log)"
      fi
    fi
    # The folder dpkg-source unpacked: the new directory named after it.
    dir=$(ls -1 "$cache/src" | sort | comm -13 "$cache/before.txt" - | while read -r d; do
            if [ -d "$cache/src/$d" ]; then echo "$d"; fi; done | head -n 1)
    rm -f "$cache/before.txt"
    [ -n "$dir" ] || fail "the source package $name was fetched but not unpacked (log: $log)"
    echo "$dir" >"$cache/$name.dir"
  done
  # The lists are needed only to fetch: not kept.
  rm -rf "$apt_dir"
fi

for spec in "$@"; do
  name=${spec%%=*}
  echo "$cache/src/$(cat "$cache/$name.dir")"
done
