#!/usr/bin/env bash
# rx330updater-demo.exe, the Windows build, under Wine on a virtual X server:
# one update by itself in English and in Chinese, and once with a unit that
# refuses the end check; the demo's screenshots are kept as
# SCREENSHOTS/windows-<en|zh>-<idle|transfer|finished|failed>.png.
#
#   tests/windows/windowdemo.sh BUILD_WINDOWS_DIR SCREENSHOTS_DIR
set -uo pipefail
out=$(cd "$1" && pwd) shots=$2
demo=$out/app/rx330updater-demo.exe
export WINEPREFIX=${WINEPREFIX:-$out/wine} WINEDEBUG=-all
unset QT_QPA_PLATFORM
# shellcheck source-path=SCRIPTDIR source=wineonx.sh
. "$(dirname "$0")/wineonx.sh"
work=$out/windowdemo
rm -rf "$work"
mkdir -p "$work" "$shots"
failures=0
check() {
  if [ "$2" -eq 0 ]; then echo "PASS windowdemo: $1"; else echo "FAIL windowdemo: $1"; failures=$((failures + 1)); fi
}

# locale|language|text of success|text of failure
while IFS='|' read -r locale language updated failed; do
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
    states=(idle transfer finished)
    [ "$mode" = update ] || states=(failed)
    for state in "${states[@]}"; do
      [ -s "$folder/$state.png" ]; check "$language $mode: screenshot $state" $?
      [ -s "$folder/$state.png" ] && cp "$folder/$state.png" "$shots/windows-$language-$state.png"
    done
  done
done <<'TABLE'
en_US.UTF-8|en|Updated successfully|Updated failed
zh_CN.UTF-8|zh|升级完成|升级失败
TABLE
[ $failures -eq 0 ]
