#!/usr/bin/env bash
# rx330updater-demo.exe, the Windows build, under Wine on a virtual X server:
# one update by itself in English and in Chinese, and once with a unit that
# refuses the end check; the demo's screenshots are kept as
# SCREENSHOTS/windows-<en|zh>-<idle|transfer|finished|failed>.png. Where
# Wine's uiautomationcore.dll has UiaRaiseNotificationEvent (Wine 10, as a
# stub that logs its arguments), the start and the result are each raised
# once as a UI Automation notification with their kind; where it has none
# (Wine 8, Windows before 10 1709), the window runs all the same. Then the
# end of the session in the middle of an update: asked (wineboot
# --end-session), and ended all the same (tests/windows/sessionend.cpp).
#
#   tests/windows/windowdemo.sh BUILD_WINDOWS_DIR SCREENSHOTS_DIR
set -uo pipefail
# session_end MODE FOLDER (run on the virtual X server, with the demo and
# Wine's session end on the same display): the demo updates its unit; once
# the transfer is under way, MODE ask runs wineboot --end-session, MODE end
# sessionend.exe. FOLDER.report gets answer= or sessionend's lines, and exit=.
if [ "${1:-}" = --session-end ]; then
  demo=$2 sessionend=$3 mode=$4 folder=$5
  wine "$demo" --auto-update >"$folder.out" 2>"$folder.err" &
  pid=$! waited=0
  until grep -q '^device:' "$folder.out" 2>/dev/null || [ $waited -ge 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  sleep 0.5 # the button was clicked: into the transfer (about 3 s)
  if [ "$mode" = ask ]; then
    wine wineboot --end-session >/dev/null 2>&1
    echo "answer=$?" >"$folder.report"
  else
    wine "$sessionend" rx330updater-demo.exe | tr -d '\r' >"$folder.report"
  fi
  wait "$pid"
  echo "exit=$?" >>"$folder.report"
  tr -d '\r' <"$folder.out" >"$folder.txt"
  exit 0
fi
out=$(cd "$1" && pwd) shots=$2
demo=$out/app/rx330updater-demo.exe
export WINEPREFIX=${WINEPREFIX:-$out/wine} WINEDEBUG=-all,fixme+uiautomation
unset QT_QPA_PLATFORM
# shellcheck source-path=SCRIPTDIR source=wineonx.sh
. "$(dirname "$0")/wineonx.sh"
work=$out/windowdemo
rm -rf "$work"
mkdir -p "$work" "$shots"
failures=0
# TEXT as Wine's debug log writes a wide string: L"..." with what is not
# printable ASCII as \hhhh.
wine_wide() {
  python3 -c 'import sys; print("L\"" + "".join(c if 32 <= ord(c) < 127 and c not in "\\\"" else "\\%04x" % ord(c) for c in sys.argv[1]) + "\"")' "$1"
}
check() {
  if [ "$2" -eq 0 ]; then echo "PASS windowdemo: $1"; else echo "FAIL windowdemo: $1"; failures=$((failures + 1)); fi
}
# check_that NAME COMMAND...: the check of a command's result.
check_that() {
  local name=$1; shift
  if "$@"; then check "$name" 0; else check "$name" 1; fi
}

# The prefix's copy is Wine's own PE library, its export names as they are.
uiacore=$WINEPREFIX/drive_c/windows/system32/uiautomationcore.dll
[ -f "$uiacore" ] || wineboot -u >/dev/null 2>&1
check_that "Wine's uiautomationcore.dll in the prefix" [ -f "$uiacore" ]
notifications=false
grep -qa UiaRaiseNotificationEvent "$uiacore" 2>/dev/null && notifications=true
echo "windowdemo: $(wine --version 2>/dev/null); UiaRaiseNotificationEvent: $notifications"

# locale|language|text of the start|text of success|text of failure
while IFS='|' read -r locale language updating updated failed; do
  for mode in update refuse; do
    folder=$work/$language-$mode
    args=(--auto-update --screenshots "$folder")
    [ "$mode" = update ] || args+=(--refuse-end-check)
    LANG=$locale LC_ALL=$locale wine_on_x "$demo" "${args[@]}" >"$folder.out" 2>"$folder.err"
    code=$?
    tr -d '\r' <"$folder.out" >"$folder.txt"
    expected=$updated
    [ "$mode" = update ] || expected=$failed
    if [ "$mode" = update ]; then check "$language: exit 0" $(( code != 0 )); fi
    grep -qxF "status: $expected" "$folder.txt"; check "$language $mode: \"$expected\"" $?
    # kind: 4 other (the start), 2 action completed, 3 action aborted; processing 0, important all
    if $notifications; then
      raised=$(grep -c 'UiaRaiseNotificationEvent' "$folder.err")
      kind=2
      [ "$mode" = update ] || kind=3
      for said in "4, 0, $(wine_wide "$updating")" "$kind, 0, $(wine_wide "$expected")"; do
        [ "$(grep -cF ", $said, L\"RX330Update\")" "$folder.err")" -eq 1 ]
        check "$language $mode: one notification $said" $?
      done
      check_that "$language $mode: no other notification ($raised raised)" [ "$raised" -eq 2 ]
    fi
    states=(idle transfer finished)
    [ "$mode" = update ] || states=(failed)
    for state in "${states[@]}"; do
      check_that "$language $mode: screenshot $state" [ -s "$folder/$state.png" ]
      [ -s "$folder/$state.png" ] && cp "$folder/$state.png" "$shots/windows-$language-$state.png"
    done
  done
done <<'TABLE'
en_US.UTF-8|en|Updating|Updated successfully|Updated failed
zh_CN.UTF-8|zh|升级中|升级完成|升级失败
TABLE

# Asked in the middle of an update, the window refuses, and the update goes
# on to its end; ended all the same, the transfer stops at a block boundary
# and the window takes its final status before the process is ended.
for mode in ask end; do
  folder=$work/session-$mode
  timeout 30 wineserver -w 2>/dev/null || { wineserver -k 2>/dev/null; timeout 30 wineserver -w 2>/dev/null; }
  LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 timeout 180 xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$0" --session-end "$demo" "$out/tests/windows/sessionend.exe" "$mode" "$folder"
  if [ "$mode" = ask ]; then
    grep -qx 'answer=1' "$folder.report"; check "session end asked during the update: refused" $?
    grep -qxF 'status: Updated successfully' "$folder.txt"; check "session end refused: the update went on to its end" $?
    grep -qx 'exit=0' "$folder.report"; check "session end refused: exit 0" $?
  else
    grep -qx 'held-ms=[0-9]*' "$folder.report"; check "session ended all the same: the window returned in time" $?
    grep -q '^at quit: status "Updated failed", progress \([0-9]\|[1-9][0-9]\)%$' "$folder.txt"
    check "session ended all the same: stopped before the end, the final status taken" $?
  fi
done
[ $failures -eq 0 ]
