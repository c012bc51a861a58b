#!/usr/bin/env bash
# What `cmake --install` lays out, here under a prefix with a space and a '$' in it: a launcher
# that validates and that GLib (as a menu or a file manager) starts the very program with; the
# metainfo file, valid with that launcher; the changelog and the copyright file.
# Usage: installed_tree_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/my \$apps"
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
check() {
  local name=$1; shift
  if output=$("$@" 2>&1); then
    echo "PASS $name"
  else
    echo "FAIL $name"; sed 's/^/    /' <<<"$output"; status=1
  fi
}

launcher=$prefix/share/applications/tobrel.desktop
check "the launcher is a valid desktop entry" desktop-file-validate "$launcher"
# The program replaced by a stand-in that writes where it was started from.
launched=$tmp/launched
printf '#!/bin/sh\nprintf %%s "$0" > "%s"\n' "$launched" > "$prefix/bin/tobrel"
started_the_installed_program() {
  gio launch "$launcher" || return 1
  for _ in $(seq 100); do
    [ -s "$launched" ] && break
    sleep 0.1
  done
  [ "$(cat "$launched" 2>/dev/null)" = "$prefix/bin/tobrel" ] ||
    { echo "started: $(cat "$launched" 2>/dev/null)"; grep '^Exec=' "$launcher"; return 1; }
}
check "the launcher starts $prefix/bin/tobrel" started_the_installed_program

check "the metainfo file and its launcher are valid" \
  appstreamcli validate-tree --no-net --explain "$prefix"
for doc in copyright changelog.gz; do
  check "share/doc/tobrel/$doc is there" test -s "$prefix/share/doc/tobrel/$doc"
done
exit $status
