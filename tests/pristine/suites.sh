#!/usr/bin/env bash
# The pristine suites' work, which scripts/test starts in the background (as
# root, through sudo when it is not): for each suite named, one after the
# other, a pristine root of its release (tests/pristine/root.sh) in which a
# fresh clone of TREE goes through a newcomer's first steps
# (tests/pristine/newcomer.sh):
#
#   pristine12  Debian 12: scripts/build-windows --prepare, scripts/run --demo
#   pristine13  Debian 13: the same, then the plain and package suites of
#               scripts/test (the package tested by autopkgtest) on the tree
#               the demo built
#
# Each suite's output goes to LOGS/NAME-root.log and its exit code, last, to
# LOGS/NAME.status; both are given the owner of LOGS. An interrupted run ends
# the root it is in (which removes it) and marks the suites left as stopped.
# Usage: tests/pristine/suites.sh TREE CACHE LOGS SUITE...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$1 cache=$2 logs=$3
shift 3

child=
# shellcheck disable=SC2317 # called by the trap
stop() {
  trap '' TERM INT HUP
  [ -z "$child" ] || kill -TERM "$child" 2>/dev/null
  [ -z "$child" ] || wait "$child"
  exit 143
}
trap stop TERM INT HUP

owner=$(stat -c %u:%g "$logs")
for suite in "$@"; do
  case $suite in
    pristine12) release=bookworm steps=(prepare demo) ;;
    pristine13) release=trixie steps=(prepare demo suites) ;;
    *) echo "pristine: unknown suite $suite" >"$logs/$suite-root.log"; echo 2 >"$logs/$suite.status"; continue ;;
  esac
  log=$logs/$suite-root.log
  started=$SECONDS
  "$here/root.sh" --release "$release" --tree "$tree" --cache "$cache" -- \
    bash tests/pristine/newcomer.sh "$suite" "${steps[@]}" >"$log" 2>&1 &
  child=$!
  wait "$child"
  status=$?
  child=
  echo "pristine: the root's work took $((SECONDS - started)) s" >>"$log"
  chown "$owner" "$log"
  echo "$status" >"$logs/$suite.status"
  chown "$owner" "$logs/$suite.status"
done
