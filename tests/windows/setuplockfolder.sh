#!/usr/bin/env bash
# The installer's lock-folder step (rxsetup.exe lock-folder, the helper that
# setup.exe carries) under Wine where the folder is not what it seems: a link
# planted at its name, a file, a folder someone else made first, and a folder
# swapped for a link and back while the step runs (another user's race
# between a check of the name and a change by name). The rights must land on
# the folder itself or nowhere: Wine turns a folder's rights into its Unix
# mode, so a folder that a link points to keeps its mode when nothing
# reached it. Wine cannot make a junction; a Unix symbolic link to a folder,
# which it reports as a reparse point, stands in for one.
#
#   tests/windows/setuplockfolder.sh RXSETUP_PROGRAM WORK_DIR [EMULATOR...]
#
# Prints PASS or FAIL per check; exits 1 when one failed.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=winecheck.sh
. "$(dirname "$0")/winecheck.sh"
winecheck_begin "$@"
# step FOLDER: rxsetup.exe lock-folder FOLDER; its exit code.
step() { "${emulator[@]}" "$program" lock-folder "$(windows_path "$1")" >/dev/null 2>"$work/step.err"; echo $?; }
mode() { stat -c %a "$1"; }
empty() { [ -z "$(ls -A "$1")" ]; }
lock_file=rx330-unit-0123456789abcdef0123456789abcdef.lock

# The target a link points to: a folder of the user's own, shut (0700).
mkdir -m 0700 "$work/target"

said=$(step "$work/new")
check "a missing folder is made (exit $said)" test "$said" = 0 -a -d "$work/new" -a ! -L "$work/new"
check "  ... with the folder's rights (mode $(mode "$work/new"), not 0700)" test "$(mode "$work/new")" != 700

mkdir -m 0700 "$work/earlier"
: >"$work/earlier/$lock_file"
said=$(step "$work/earlier")
check "a folder someone else made first is taken over (exit $said)" test "$said" = 0
check "  ... given the folder's rights (mode $(mode "$work/earlier"))" test "$(mode "$work/earlier")" != 700
check "  ... its free lock files deleted" test ! -e "$work/earlier/$lock_file"

ln -s "$work/target" "$work/link"
said=$(step "$work/link")
check "a link at the folder's name is refused (exit $said)" test "$said" = 3
check "  ... and the folder it points to keeps its rights (mode $(mode "$work/target"))" \
  test "$(mode "$work/target")" = 700
check "  ... and gets nothing written into it" empty "$work/target"

: >"$work/file"
said=$(step "$work/file")
check "a file at the folder's name is refused (exit $said)" test "$said" = 3

# The race: a folder and a link to the target swap places (renameat2's
# RENAME_EXCHANGE, one atomic step) as fast as it can while the step
# runs 20 times. Each run must give the rights to the folder or refuse.
mkdir -m 0700 "$work/raced"
ln -s "$work/target" "$work/raced-link"
python3 - "$work/raced" "$work/raced-link" "$work/swapper.stop" <<'PY' &
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
a, b, stop = (p.encode() for p in sys.argv[1:4])
AT_FDCWD, RENAME_EXCHANGE = -100, 2
deadline = time.monotonic() + 600
while not os.path.exists(stop) and time.monotonic() < deadline:
    if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
        sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
    os.sched_yield()
PY
swapper=$!
given=0 refused=0 other=0
for _ in $(seq 20); do
  case $(step "$work/raced") in
    0) given=$((given + 1)) ;;
    3) refused=$((refused + 1)) ;;
    *) other=$((other + 1)); cat "$work/step.err" ;;
  esac
done
touch "$work/swapper.stop"
wait "$swapper"
swapped=$?
check "the swapper swapped folder and link throughout (exit $swapped)" test "$swapped" = 0
check "20 runs against the swap: each gave the rights or refused ($given given, $refused refused)" \
  test "$other" = 0
check "  ... and the folder behind the link kept its rights in all of them (mode $(mode "$work/target"))" \
  test "$(mode "$work/target")" = 700
# The swapped folder is at one of the two names when the swapper stops.
raced=$work/raced
[ ! -L "$raced" ] || raced=$work/raced-link
check "  ... while the folder itself got them where a run gave them (mode $(mode "$raced"))" \
  test "$given" = 0 -o "$(mode "$raced")" != 700

[ $failures -eq 0 ]
