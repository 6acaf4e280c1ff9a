#!/usr/bin/env bash
# Which Windows the programs take as too old for the HID library (Windows 7
# and before: hidapi's Windows backend needs Windows 8), under Wine told to
# be each version in turn: a copy of rxsystemcheck.exe per version, each
# given its version in Wine's per-program settings (AppDefaults), which
# Wine's RtlGetVersion answers.
#
#   tests/windows/systemversion.sh RXSYSTEMCHECK_PROGRAM WORK_DIR [EMULATOR...]
#
# Prints PASS or FAIL per case; exits 1 when one failed.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=winecheck.sh
. "$(dirname "$0")/winecheck.sh"
winecheck_begin "$@"
for case in "winxp|too old" "win7|too old" "win8|new enough" "win81|new enough" "win10|new enough"; do
  version=${case%|*} want=${case#*|}
  name=rxsystemcheck-$version-$$.exe
  cp "$program" "$work/$name"
  key="HKCU\\Software\\Wine\\AppDefaults\\$name"
  "${emulator[@]}" reg add "$key" /v Version /d "$version" /f >/dev/null 2>&1
  got=$("${emulator[@]}" "$work/$name" 2>/dev/null | tr -d '\r')
  "${emulator[@]}" reg delete "$key" /f >/dev/null 2>&1
  if [ "$got" = "$want" ]; then
    echo "PASS: Wine as $version: $got"
  else
    echo "FAIL: Wine as $version: '$got', not '$want'"; failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ]
