#!/usr/bin/env bash
# The unit lock under Wine where a link is planted: a link in place of the
# lock folder is refused ("failed", nothing written where it points), while
# a real folder gives the lock ("held"). rxholdlock.exe takes the lock and
# says which. The folder is the one RX330_LOCK_DIR names: the check is the
# same for %ProgramData%\RX330, but Wine sets ProgramData itself, so a
# test cannot point it elsewhere.
# Wine 8.0 cannot make a junction; it shows a Unix symbolic link to a folder
# as a reparse point, which stands in for one here. A link in place of a lock
# file cannot be shown: Wine reports a Unix link to a file as a plain file.
#
#   tests/windows/lockfolder.sh HOLDLOCK_PROGRAM WORK_DIR [EMULATOR...]
#
# Prints PASS or FAIL per check; exits 1 when one failed.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=winecheck.sh
. "$(dirname "$0")/winecheck.sh"
winecheck_begin "$@"
# hold VARIABLE=VALUE...: what rxholdlock.exe says for the unit "sim:unit-1"
# with that environment (it keeps a lock it took until it is killed).
hold() {
  local out=$work/hold.out pid
  : >"$out"
  env "$@" "${emulator[@]}" "$program" sim:unit-1 >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do
    grep -q . "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  tr -d '\r' <"$out" | head -1
}
empty() { [ -z "$(ls -A "$1")" ]; }
lock_name=rx330-unit-$(printf '%s' sim:unit-1 | sha256sum | cut -c1-32).lock

mkdir "$work/real" "$work/target"
said=$(hold RX330_LOCK_DIR="$(windows_path "$work/real")")
check "a real lock folder: the lock is held ('$said')" test "$said" = held
check "  ... in its lock file" test -f "$work/real/$lock_name"

ln -s "$work/target" "$work/link"
said=$(hold RX330_LOCK_DIR="$(windows_path "$work/link")")
check "RX330_LOCK_DIR names a link to a folder: refused ('$said')" test "$said" = failed
check "  ... and nothing is written where it points" empty "$work/target"

[ $failures -eq 0 ]
