#!/usr/bin/env bash
# scripts/build-windows --deps and its cache: two runs at once build Qt once
# and both use it; a run killed halfway leaves an entry that the next run
# builds again; a finished entry is reused. The long builds are stand-ins
# (the script's build functions replaced after sourcing it) that record
# each build and take a few seconds; the cache is a temporary folder.
# Usage: tests/scripts/cachelock.sh SOURCE_DIR
set -uo pipefail
top=${1:?usage: cachelock.sh SOURCE_DIR}
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export RX_CACHE_DIR=$work/cache RX_STANDIN_LOG=$work/builds
: >"$RX_STANDIN_LOG"
failures=0
check() { # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "PASS: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}

# One run of scripts/build-windows --deps in a process group of its own,
# its output in $work/$1.out; the stand-in Qt build takes $2 seconds.
deps_run() {
  # shellcheck disable=SC2016 # expanded by the inner bash
  setsid bash -c '
    source "$1/scripts/build-windows"
    ensure_packages() { :; }
    compiler_version() { echo 12-standin; }
    source_of() { mkdir -p "$cache/src/$1-1.0"; echo "$cache/src/$1-1.0"; }
    build_qt() {
      echo "qt $2" >>"$RX_STANDIN_LOG"
      mkdir -p "$2/lib"; echo first >"$2/lib/first"
      sleep "$RX_STANDIN_SECONDS"
      echo last >"$2/lib/last"
    }
    build_hidapi() { echo "hidapi $2" >>"$RX_STANDIN_LOG"; mkdir -p "$2/lib"; }
    main --deps' _ "$top" >"$work/$1.out" 2>&1 &
}
builds_of() { grep -c "^$1 " "$RX_STANDIN_LOG"; }
wait_for_build() { # until the stand-in Qt build number $1 has started
  local _
  for _ in $(seq 100); do
    [ "$(builds_of qt)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
qt_prefix_of() { sed -n 's/^build-windows: Qt in \(.*\), hidapi in .*/\1/p' "$work/$1.out"; }

# Two runs at once: the second waits for the first's Qt and uses it.
RX_STANDIN_SECONDS=3 deps_run first; pids+=($!); first=$!
wait_for_build 1
RX_STANDIN_SECONDS=3 deps_run second; pids+=($!); second=$!
wait "$first"; first_status=$?
wait "$second"; second_status=$?
check "the first run succeeds" test "$first_status" -eq 0
check "the second run succeeds" test "$second_status" -eq 0
check "Qt is built once" test "$(builds_of qt)" -eq 1
check "hidapi is built once" test "$(builds_of hidapi)" -eq 1
check "the second run says it waits" grep -q "waiting for another run" "$work/second.out"
prefix=$(qt_prefix_of first)
check "both runs name one Qt" test -n "$prefix" -a "$prefix" = "$(qt_prefix_of second)"
check "that Qt is whole and stamped" test -f "$prefix/lib/last" -a -f "$prefix/.complete"
[ "$failures" -eq 0 ] || { echo "--- first run:"; cat "$work/first.out"; echo "--- second run:"; cat "$work/second.out"; }

# A finished entry is used as it is.
RX_STANDIN_SECONDS=0 deps_run again; pids+=($!)
wait "$!"
check "a later run uses the cached Qt" test $? -eq 0 -a "$(builds_of qt)" -eq 1 -a "$(qt_prefix_of again)" = "$prefix"

# A run killed while it builds leaves an unstamped entry; the next builds it
# again, and a leftover file of the killed build does not survive.
rm -rf "$RX_CACHE_DIR"; : >"$RX_STANDIN_LOG"
RX_STANDIN_SECONDS=60 deps_run killed; pids+=($!); killed=$!
wait_for_build 1
kill -KILL -- "-$killed"; wait "$killed" 2>/dev/null
prefix=$(sed -n 's/^qt //p' "$RX_STANDIN_LOG")
check "the killed run left an unstamped entry" test -f "$prefix/lib/first" -a ! -f "$prefix/.complete"
echo stale >"$prefix/lib/stale"
RX_STANDIN_SECONDS=0 deps_run after; pids+=($!)
wait "$!"; after_status=$?
check "the next run succeeds" test "$after_status" -eq 0
check "it builds Qt again" test "$(builds_of qt)" -eq 2
check "it says why" grep -q "left unfinished by a run that ended early" "$work/after.out"
check "the rebuilt entry is whole and stamped, without the killed build's files" \
  test -f "$prefix/lib/last" -a -f "$prefix/.complete" -a ! -e "$prefix/lib/stale"
[ "$failures" -eq 0 ] || { echo "--- run after the killed one:"; cat "$work/after.out"; }

echo "cachelock: $failures failed"
[ "$failures" -eq 0 ]
