#!/usr/bin/env bash
# The deb-src entries scripts/build-windows adds when apt has no source
# package: derived from each folder of apt/ (a stand-in for /etc/apt) and
# compared with the folder's "expected" file; a folder without one has
# nothing to derive from, which must fail and name the folder.
# Usage: tests/scripts/debsrc.sh SOURCE_DIR
set -uo pipefail
top=${1:?usage: debsrc.sh SOURCE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
err=$(mktemp)
trap 'rm -f "$err"' EXIT
failures=0
for etc in "$here"/apt/*/; do
  etc=${etc%/}
  name=$(basename "$etc")
  out=$(bash -c 'source "$1/scripts/build-windows" && debsrc_entries "$2"' _ "$top" "$etc" 2>"$err")
  status=$?
  if [ -f "$etc/expected" ]; then
    if [ "$status" -eq 0 ] && diff -u "$etc/expected" - <<<"$out"; then
      echo "PASS: $name"
    else
      echo "FAIL: $name (exit $status; $(cat "$err"))"; failures=$((failures + 1))
    fi
  elif [ "$status" -ne 0 ] && [ -z "$out" ] && grep -q "no deb entry in $etc/" "$err"; then
    echo "PASS: $name: $(cat "$err")"
  else
    echo "FAIL: $name: expected a failure naming $etc, got exit $status, output: $out $(cat "$err")"
    failures=$((failures + 1))
  fi
done
echo "debsrc: $failures failed"
[ "$failures" -eq 0 ]
