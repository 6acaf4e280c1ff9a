#!/usr/bin/env bash
# The Windows group of the end-to-end test: prepares the Wine prefix the
# guest copies (once: a new prefix with the winebus key "Enable SDL"=0 and
# Tahoma; every run: the stand-ins cfgmgr32.dll and uiautomationcore.dll in
# its system32), then boots
# the QEMU guest of tests/gadget/run-vm.sh with the wine group of
# guest-tests.sh at full speed, two dummy controllers, and the kernel line
# clearcpuid=smap (without it every Wine process dies at once with a kernel
# page fault under QEMU's software CPU) and no_timer_check (on a loaded host
# the emulated CPU can be too slow for the kernel's check of the IO-APIC
# timer, which then panics: "IO-APIC + timer doesn't work!"; the form with
# "=1" because the guest's variables are name=value).
#
#   run-wine-vm.sh WINDOWS_BUILD LINUX_BUILD
#
# WINDOWS_BUILD holds the shipped programs (ctl/rx330ctl.exe,
# app/rx330updater.exe, as the installer takes them) and this folder's
# stand-in and helper; LINUX_BUILD the emulated unit, the check programs,
# the strings library, the Linux rx330ctl and the guest's kernel cache.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
fail() { echo "run-wine-vm: FAIL: $*" >&2; exit 1; }

needed=("$win/ctl/rx330ctl.exe" "$win/app/rx330updater.exe"
  "$win/tests/gadget/windows/rxwinguest.exe" "$win/tests/gadget/windows/cfgmgr32.dll"
  "$win/tests/gadget/windows/uiautomationcore.dll"
  "$linux/tests/gadget/rxgadgetunit" "$linux/tests/gadget/rxgadgetctlcheck" "$linux/tests/gadget/rxgadgetprobe"
  "$linux/tests/gadget/librxudevstrings.so" "$linux/ctl/rx330ctl" "$linux/fms/rx330ah_fm.dfu")
for file in "${needed[@]}"; do
  [ -e "$file" ] || fail "$file is missing (build the Windows tree with scripts/build-windows and the Linux tree in $linux)"
done

# The prefix the guest links to: made once, as a Windows user's is; the
# registry and the stand-in are checked again in the guest.
template=$win/gadget-wine
export WINEPREFIX=$template WINEDEBUG=-all
if [ ! -f "$template/.ready" ]; then
  echo "run-wine-vm: preparing the Wine prefix $template"
  rm -rf "$template"
  mkdir -p "$template"
  wineboot -i >/dev/null 2>&1
  # Without libSDL2 Wine's SDL bus fails to start, and the udev bus behind
  # it never starts.
  wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v "Enable SDL" /t REG_DWORD /d 0 /f >/dev/null
  cp /usr/share/wine/fonts/tahoma*.ttf "$template/drive_c/windows/Fonts/"
  wineserver -w
  touch "$template/.ready"
fi
for standin in cfgmgr32.dll uiautomationcore.dll; do
  cp --remove-destination "$win/tests/gadget/windows/$standin" "$template/drive_c/windows/system32/$standin"
done

exec "$here/../run-vm.sh" --cache "$linux/gadget-vm" --guest-script "$here/../guest-tests.sh" \
  --timeout 1440 --memory 2048 --console "$win/gadget-wine-console.log" \
  clearcpuid=smap no_timer_check=1 \
  RX_GADGET_CHECKS=probe,wine RX_USB_SPEEDS=full RX_UDC_COUNT=2 \
  RX_BINDIR="$linux/tests/gadget" RX_UNITDIR="$linux/tests/gadget" RX_CTL_BINDIR="$linux/ctl" RX_FMSDIR="$linux/fms" \
  RX_UDEVSTRINGS="$linux/tests/gadget/librxudevstrings.so" RX_WIN_BINDIR="$win" RX_WINE_TEMPLATE="$template"
