#!/usr/bin/env bash
# The window on a Windows too old for hidapi (Windows 7, where hid_init always
# fails): under Wine told to be Windows 7 (Wine's per-program AppDefaults) the
# real rx330updater.exe's start-up box names the Windows it needs, in the
# window's language. (That Windows 8 and later are not taken for too old is
# systemversion.sh's.) The box is read as Qt gives it
# to UI Automation: the test-only stand-in uiautomationcore.dll
# (tests/gadget/windows/) in a Wine prefix of the test's own, read by
# rxwinguest.exe, on a virtual X server. Windows 7's cfgmgr32.dll lacks
# CM_Get_Device_Interface_PropertyW, which hid_init needs; Wine 8.0's does
# too, but Wine 10.0's has it whatever Windows it is told to be, so the
# window takes a stand-in with Windows 7's exports (CFGMGR32_WIN7_DLL,
# tests/gadget/windows/cfgmgr32win7.def) under every Wine.
#
#   tests/windows/oldwindows.sh WINDOW_PROGRAM RXWINGUEST UIAUTOMATIONCORE_DLL CFGMGR32_WIN7_DLL WORK_DIR
#
# Prints PASS or FAIL per case; exits 1 when one failed.
set -uo pipefail
program=$1 guest=$2 core=$3 cfgmgr32=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
unset DISPLAY QT_QPA_PLATFORM
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# Where the stand-in writes the widgets and rxwinguest.exe reads them.
export RX_UIA_DUMP='C:\rx-window-widgets.txt'
trap 'wineserver -k 2>/dev/null' EXIT
failures=0
wineboot -i >/dev/null 2>&1
wineserver -w
# Qt loads UI Automation's core from system32 only.
for standin in "$core:uiautomationcore.dll" "$cfgmgr32:cfgmgr32.dll"; do
  cp "${standin%:*}" "$WINEPREFIX/drive_c/windows/system32/${standin##*:}" \
    || { echo "FAIL: the stand-in ${standin%:*} cannot be put in the prefix"; exit 1; }
done

english="This program needs Windows 8 or later to reach USB devices."
chinese="此程序需要Windows 8或更高版本才能访问USB设备。"
for case in "win7|en_US.UTF-8|$english" "win7|zh_CN.UTF-8|$chinese"; do
  IFS='|' read -r version locale want <<<"$case"
  name=rx330updater-$version.exe
  cp "$program" "$work/$name"
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$name" /v Version /d "$version" /f >/dev/null 2>&1
  wineserver -w
  # The window and the reader on one virtual X server, the prefix's server
  # started there.
  # shellcheck disable=SC2016 # expanded by the inner bash
  timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    LANG=$2 LC_ALL=$2 WINEDLLOVERRIDES="$WINEDLLOVERRIDES;uiautomationcore=n;cfgmgr32=n" wine "$1" >"$4.window" 2>&1 &
    window=$!
    # Once the box has its text, every widget of it (rxwinguest.exe takes its
    # arguments in the ANSI code page, so the text is compared here).
    RX_WINDOW_WAIT_S=120 wine "$3" window Err "qt_msgbox_label!=" dump >"$4" 2>&1
    status=$?
    kill "$window" 2>/dev/null
    wineserver -k 2>/dev/null
    exit $status' _ "$work/$name" "$locale" "$guest" "$work/$version-$locale.out" 2>/dev/null
  status=$?
  said=$(tr -d '\r' <"$work/$version-$locale.out" | sed -n 's/^widget qt_msgbox_label: "\(.*\)"$/\1/p')
  if [ "$status" -eq 0 ] && [ "$said" = "$want" ]; then
    echo "PASS: Wine as $version, $locale: the box says \"$want\""
  else
    echo "FAIL: Wine as $version, $locale: the box says \"$said\" (exit $status)"; failures=$((failures + 1))
    sed 's/^/    /' "$work/$version-$locale.out"
  fi
done
[ $failures -eq 0 ]
