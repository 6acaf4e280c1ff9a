# shellcheck shell=sh
# shellcheck disable=SC2154  # the helpers and folders of guest-tests.sh, which sources this file
# The wine group of guest-tests.sh (sourced there, inside the QEMU guest): the
# shipped rx330ctl.exe and rx330updater.exe of the Windows build, unchanged,
# under Wine against the emulated units on the guest's USB gadgets, through
# Wine's HID layer (its udev bus over the guest's hidraw nodes, hid.dll,
# HidD_*, overlapped reads and writes) and hidapi's Windows backend inside
# the programs, under the Wine of the system: Debian 12's 8.0 or Debian 13's
# 10.0. What each needs for this, each a test-only stand-in
# (docs/windows.md): the prefix's winebus key "Enable SDL"=0 (set in the
# template the host prepared) and the stand-in cfgmgr32.dll in the prefix's
# system32 (WINEDLLOVERRIDES=cfgmgr32=n,b), under both; under Wine 8.0 also
# librxudevstrings.so preloaded into Wine's device process and, for reading
# the window, the stand-in uiautomationcore.dll (uiautomationcore=n, the
# window's process only); under Wine 10.0 the window is read through Wine's
# own UI Automation, across processes, as a screen reader reads it.
# Wine takes in no unit plugged in while it runs (seen with 8.0): the units
# are plugged in before Wine starts, and Wine is stopped (wineserver -k) and
# started again around a change of units.
#
# Variables: RX_WIN_BINDIR (the Windows build: ctl/rx330ctl.exe,
# app/rx330updater.exe, tests/gadget/windows/rxwinguest.exe),
# RX_WINE_TEMPLATE (the prepared prefix, read-only here), RX_UDEVSTRINGS
# (librxudevstrings.so) and RX_CTL_BINDIR (the Linux rx330ctl, whose listing
# and transfer time the Windows program's are set beside).

winbin=${RX_WIN_BINDIR:?}
win_ctl="$winbin/ctl/rx330ctl.exe"
win_window="$winbin/app/rx330updater.exe"
win_helper="$winbin/tests/gadget/windows/rxwinguest.exe"
linux_ctl="${RX_CTL_BINDIR:?}/rx330ctl"
window_title="RX330A/B 2018 Updater "
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="cfgmgr32=n,b;winemenubuilder.exe=d"
wine_version=$(wine --version 2>/dev/null)
wine_major=$(echo "$wine_version" | sed -n 's/^wine-\([0-9][0-9]*\).*/\1/p')
echo "guest: ${wine_version:-no wine}"
# Debian 13's Wine 10.0 keeps its server's folder in /run/user/UID, the
# runtime folder of a login session; where that is missing and TMPDIR is set
# (as here), every wine and wineserver aborts ("free(): invalid pointer",
# exit 134). The guest's /run is a tmpfs of its own, with no session: the
# folder a session would have. Wine 8.0 keeps its folder under TMPDIR.
run_user=/run/user/$(id -u)
if [ ! -d "$run_user" ]; then
  mkdir -p "$run_user" && chmod 0700 "$run_user"
fi
# The unit's maker, product and serial: Wine 8.0's udev bus asks the hidraw
# device for them, which has none; Wine 10.0's asks the USB device. Before
# 10.0 the strings library answers for it (udevstrings.c), preloaded into
# every Wine process (only Wine's device process calls libudev).
wine_preload=""
[ "${wine_major:-0}" -ge 10 ] || wine_preload=$RX_UDEVSTRINGS
export RX_WINE_PRELOAD="$wine_preload"
# rxgadgetctlcheck runs rx330ctl.exe through this wrapper (Wine, CRLF lines as LF).
export RX_WIN_CTL="$win_ctl"
# Each report takes Wine's server and device process: a transfer lasts many
# times as long as on Linux in the emulated guest.
export RX_CTL_RUN_TIMEOUT_S=900
winectl="$here/windows/winectl.sh"

wine_run() { # wine_run PROGRAM ARGS...: a Windows program, with the strings library where Wine needs it
  LD_PRELOAD="$wine_preload" timeout 300 wine "$@"
}

# Starts Wine, with a program that keeps its device services running between
# the programs under test (they would stop with the last program, and start
# again with the next); returns once Wine has the units, before any report
# is exchanged with them.
wine_start() { # wine_start UNITS
  echo "--- [$(cut -d' ' -f1 /proc/uptime) s] Wine starts"
  LD_PRELOAD="$wine_preload" wineserver -p
  LD_PRELOAD="$wine_preload" wine "$win_helper" units "$1" 600 >"$work/wine-keeper.out" 2>&1 &
  keeper_pid=$!
  until grep -q '^units' "$work/wine-keeper.out" 2>/dev/null; do
    if ! kill -0 "$keeper_pid" 2>/dev/null; then cat "$work/wine-keeper.out"; return 1; fi
    sleep 0.5
  done
  echo "--- [$(cut -d' ' -f1 /proc/uptime) s] Wine has the units"
}

wine_stop() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  return 0
}

# A writable prefix: its own folders holding links to the template's files,
# with the files Wine writes (the registry, the .ini files) copied; the
# stand-ins are already in the template's system32.
wine_prefix() {
  rm -rf "$WINEPREFIX"
  # The template is the host user's; Wine refuses a prefix that is not this
  # user's ("'...' is not owned by you"), and the guest runs as root.
  cp -as --no-preserve=ownership "$RX_WINE_TEMPLATE/." "$WINEPREFIX/" || return 1
  # cp -s links the template's own links too: C: would lead to the
  # template's drive_c, read-only in the guest, and the programs could
  # create nothing there (not even the lock folder). C: is this prefix's.
  ln -sfn ../drive_c "$WINEPREFIX/dosdevices/c:" || return 1
  find "$RX_WINE_TEMPLATE" -maxdepth 3 -type f \( -name '*.reg' -o -name '*.ini' \) | while read -r file; do
    cp --remove-destination "$file" "$WINEPREFIX/${file#"$RX_WINE_TEMPLATE"/}" || exit 1
  done || return 1
  for standin in cfgmgr32.dll uiautomationcore.dll; do
    cmp -s "$WINEPREFIX/drive_c/windows/system32/$standin" "$winbin/tests/gadget/windows/$standin" \
      || { echo "the template's system32 does not hold the stand-in $standin"; return 1; }
  done
  grep -q '"Enable SDL"=dword:00000000' "$WINEPREFIX/system.reg" \
    || { echo "the template's winebus key lacks \"Enable SDL\"=0"; return 1; }
}

# The unit's listing by the Linux rx330ctl and by rx330ctl.exe, without the
# paths (which differ by platform): the same units, fields and values.
same_listing() { # same_listing LINUX_JSON WINDOWS_JSON
  python3 - "$1" "$2" <<'EOF'
import json, sys
def units(name):
    with open(name, encoding="utf-8") as f:
        listed = json.load(f)["units"]
    for unit in listed:
        unit.pop("path", None)
    return sorted(listed, key=lambda unit: unit["serial"])
linux, windows = units(sys.argv[1]), units(sys.argv[2])
print("Linux:  ", json.dumps(linux, sort_keys=True))
print("Windows:", json.dumps(windows, sort_keys=True))
if not windows or any(not unit["firmware"] for unit in windows):
    print("a unit is listed without its firmware date")
sys.exit(0 if windows and linux == windows else 1)
EOF
}

path_of() { # path_of JSON SERIAL: the listed path of the unit with that serial
  python3 -c 'import json, sys
print(next(u["path"] for u in json.load(open(sys.argv[1], encoding="utf-8"))["units"] if u["serial"] == sys.argv[2]))' "$1" "$2"
}

listed_busy() { # listed_busy OUT STATUS_FILE: a listing that exits 7 with the unit "busy"
  status=$(cat "$2")
  cat "$1"
  echo "exit $status"
  [ "$status" -eq 7 ] && grep -q '"access": "busy"' "$1"
}

busy_verdict() { # busy_verdict OUT STATUS_FILE: an update that exits 7 with the busy verdict
  status=$(cat "$2")
  cat "$1"
  echo "exit $status"
  [ "$status" -eq 7 ] && grep '"event":"result"' "$1" | grep -q '"code":-13'
}

transfer_seconds() { # the seconds of a unit summary's first whole transfer, as the unit measured it
  sed -n 's/^transfer [0-9]* ended: 128\/128 blocks received in \([0-9.]*\) s.*/\1/p' "$1" | head -n 1
}

# --- Both units plugged in before Wine starts, and a virtual display for
# the window: Wine's desktop belongs to the display its server started with.
sh "$gadget" --unit 1 create "$second_product" "$second_serial" || check "the second gadget is created" false
check "both units are plugged in, as $first_product and $second_product" sh -c \
  "sh '$gadget' product '$first_product' && sh '$gadget' wait-present 10 \
   && sh '$gadget' --unit 1 plug && sh '$gadget' --unit 1 wait-present 10"
first_node=$(sh "$gadget" hidraw)
check "the Windows programs and the stand-ins are there" sh -c \
  "ls -l '$win_ctl' '$win_window' '$win_helper' '$RX_UDEVSTRINGS' '$linux_ctl' && test -d '$RX_WINE_TEMPLATE/drive_c'"
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:7
check "a writable Wine prefix from the template" wine_prefix

# --- The reference: the Linux rx330ctl's listing and one transfer, in this
# guest, before Wine starts (replies can miss the 20 ms window under
# emulation: the listing is taken again, at most three times).
if start_unit 0 "$work/wine-ref-0.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330ah_fm.dfu" \
   && start_unit 1 "$work/wine-ref-1.txt" --firmware-date-time "$older_date_time" --expect-complete 0; then
  for attempt in 1 2 3; do
    "$linux_ctl" --json list >"$work/linux-list.json"
    grep -q '"firmware": ""' "$work/linux-list.json" || break
    echo "note: the Linux listing lacks a firmware date (attempt $attempt); listing again"
  done
  check "the Linux rx330ctl updates the first unit (the reference transfer)" \
    "$linux_ctl" update --path "$first_node" --yes
  check "the first unit received its image from the Linux rx330ctl whole and byte for byte" stop_unit 0
  check "the second unit saw no transfer" stop_unit 1
else
  check "both units answer on their gadgets" false
  stop_unit 0; stop_unit 1
fi

# --- rx330ctl.exe, the first program to talk to the units after Wine starts.
if start_unit 0 "$work/wine-list-0.txt" --firmware-date-time "$older_date_time" --expect-complete 0 \
   && start_unit 1 "$work/wine-list-1.txt" --firmware-date-time "$older_date_time" --expect-complete 0; then
  check "Wine starts and has both units" wine_start 2
  wine_run "$win_ctl" --json list >"$work/wine-list.json" 2>"$work/wine-list.err"
  echo "$?" >"$work/wine-list.status"
  echo "--- [$(cut -d' ' -f1 /proc/uptime) s] rx330ctl.exe list has ended (exit $(cat "$work/wine-list.status"))"
  cat "$work/wine-list.err"
  check "rx330ctl.exe list, the first program to talk to the units after Wine starts, exits 0" test "$(cat "$work/wine-list.status")" -eq 0
  check "rx330ctl.exe lists both units with product, serial, firmware date and image as the Linux rx330ctl does" \
    same_listing "$work/linux-list.json" "$work/wine-list.json"
  check "listing started no transfer on the first unit" stop_unit 0
  check "listing started no transfer on the second unit" stop_unit 1
else
  check "both units answer on their gadgets" false
  stop_unit 0; stop_unit 1
fi
first_path=$(path_of "$work/wine-list.json" "$serial" 2>/dev/null)
second_path=$(path_of "$work/wine-list.json" "$second_serial" 2>/dev/null)
echo "units under Wine: ${first_path:-none} ($serial) and ${second_path:-none} ($second_serial)"
first_unit="path=$first_path,product=$first_product,image=rx330ah_fm.dfu"
second_unit="path=$second_path,product=$second_product,image=rx330bh_fm.dfu"

if start_unit 0 "$work/wine-one-0.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330ah_fm.dfu" \
   && start_unit 1 "$work/wine-one-1.txt" --firmware-date-time "$older_date_time" --expect-complete 0; then
  check "rx330ctl.exe update --path updates the first unit: \"ok\", exit 0" \
    logged "$work/wine-one.log" "$bindir/rxgadgetctlcheck" update-one "$winectl" 0 "$first_unit,result=ok"
  check "the first unit received its image through Wine whole and byte for byte" stop_unit 0
  check "the second unit saw no transfer" stop_unit 1
else
  check "both units answer on their gadgets" false
  stop_unit 0; stop_unit 1
fi

if start_unit 0 "$work/wine-all-0.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330ah_fm.dfu" \
   && start_unit 1 "$work/wine-all-1.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330bh_fm.dfu"; then
  check "rx330ctl.exe update --all updates both units, exit 0" \
    logged "$work/wine-all.log" "$bindir/rxgadgetctlcheck" update "$winectl" 0 "$first_unit,result=ok" "$second_unit,result=ok"
  check "rx330ctl.exe sent to both units at the same time" transfers_overlap "$work/wine-all-0.txt" "$work/wine-all-1.txt"
  check "the first unit received its image whole and byte for byte" stop_unit 0
  check "the second unit received its image whole and byte for byte" stop_unit 1
else
  check "both units answer on their gadgets" false
  stop_unit 0; stop_unit 1
fi

if start_unit 1 "$work/wine-late-1.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330bh_fm.dfu" \
     --late-command 0x05 --late-ms 500; then
  check "rx330ctl.exe update --path to a unit answering identification 500 ms late: \"ok\", exit 0" \
    logged "$work/wine-late.log" "$bindir/rxgadgetctlcheck" update-one "$winectl" 0 "$second_unit,result=ok"
  check "the unit answered late" answered_late "$work/wine-late-1.txt"
  check "the late unit received its image whole and byte for byte" stop_unit 1
else
  check "the second unit answers on its gadget" false
  stop_unit 1
fi

# A second program while rx330ctl.exe sends to a unit (it acknowledges each
# block 150 ms late, so the transfer outlasts the others' start): the
# listing shows the unit "busy" and an update gives it the busy verdict,
# both exit 7, and the unit sees no request in the middle of its transfer.
if start_unit 0 "$work/wine-busy-0.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330ah_fm.dfu" \
     --expect-complete 1 --ack-delay-ms 150 --exclusive-transfers \
   && start_unit 1 "$work/wine-busy-1.txt" --firmware-date-time "$older_date_time" --expect-complete 0; then
  { bash "$winectl" update --path "$first_path" --yes --json >"$work/wine-busy-first.out" 2>&1
    echo "$?" >"$work/wine-busy-first.status"; } &
  first_pid=$!
  tenths=3000
  until grep -q '"event":"start"' "$work/wine-busy-first.out" 2>/dev/null; do
    tenths=$((tenths - 1))
    if [ "$tenths" -le 0 ] || ! kill -0 "$first_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  { wine_run "$win_ctl" --json list >"$work/wine-busy-list.out" 2>&1; echo "$?" >"$work/wine-busy-list.status"; } &
  list_pid=$!
  { bash "$winectl" update --path "$first_path" --yes --json >"$work/wine-busy-update.out" 2>&1
    echo "$?" >"$work/wine-busy-update.status"; } &
  update_pid=$!
  wait "$list_pid" "$update_pid" "$first_pid"
  cat "$work/wine-busy-first.out"
  check "rx330ctl.exe list while another rx330ctl.exe sends: the unit is \"busy\", exit 7" \
    listed_busy "$work/wine-busy-list.out" "$work/wine-busy-list.status"
  check "rx330ctl.exe update --path meanwhile: the busy verdict (code -13), exit 7" \
    busy_verdict "$work/wine-busy-update.out" "$work/wine-busy-update.status"
  check "the first rx330ctl.exe ends \"ok\", exit 0" sh -c \
    "test \"\$(cat '$work/wine-busy-first.status')\" -eq 0 && grep '\"event\":\"result\"' '$work/wine-busy-first.out' | grep -q '\"code\":0'"
  check "the unit received one image, whole, and no request in the middle of it" stop_unit 0
  check "the second unit saw no transfer" stop_unit 1
else
  check "both units answer on their gadgets" false
  stop_unit 0; stop_unit 1
fi

# Another program (not ours) holding the unit for itself, opened without
# sharing: Windows refuses others a shared open of it. Wine 8.0 lets such an
# open through (no share modes on HID devices), so what rx330ctl.exe does
# then cannot be seen here; the helper says which it is.
if start_unit 0 "$work/wine-held-0.txt" --firmware-date-time "$older_date_time" --expect-complete 0; then
  wine_run "$win_helper" hold "$first_path" 300 >"$work/wine-hold.out" 2>&1 &
  holder_pid=$!
  tenths=3000
  until grep -q '^holding' "$work/wine-hold.out" 2>/dev/null; do
    tenths=$((tenths - 1))
    if [ "$tenths" -le 0 ] || ! kill -0 "$holder_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  cat "$work/wine-hold.out"
  check "another program holds the first unit" grep -q '^holding' "$work/wine-hold.out"
  if grep -q 'refused: yes' "$work/wine-hold.out"; then
    { wine_run "$win_ctl" --json list >"$work/wine-held-list.out" 2>&1; echo "$?" >"$work/wine-held-list.status"; }
    check "rx330ctl.exe list: the unit another program holds is \"busy\", exit 7" \
      listed_busy "$work/wine-held-list.out" "$work/wine-held-list.status"
    { bash "$winectl" update --path "$first_path" --yes --json >"$work/wine-held-update.out" 2>&1
      echo "$?" >"$work/wine-held-update.status"; }
    check "rx330ctl.exe update --path to it: the busy verdict (code -13), exit 7" \
      busy_verdict "$work/wine-held-update.out" "$work/wine-held-update.status"
  else
    echo "note: Wine lets a shared open of a HID device through while another program holds it unshared:" \
      "a unit held by another program cannot be shown here"
  fi
  kill "$holder_pid" 2>/dev/null
  wait "$holder_pid" 2>/dev/null
  check "the held unit saw no transfer" stop_unit 0
else
  check "the first unit answers on its gadget" false
  stop_unit 0
fi

# The second unit leaves the bus after block 30: rx330ctl.exe fails it, exit 1.
if start_unit 1 "$work/wine-unplug-1.txt" --firmware-date-time "$older_date_time" --expect-complete 0 \
     --expect-interrupted 1 --unplug-at-block 30 --udc-file "$(sh "$gadget" --unit 1 udc-file)"; then
  check "rx330ctl.exe update --path: the unit unplugged at block 30 fails, exit 1" \
    logged "$work/wine-unplug.log" "$bindir/rxgadgetctlcheck" update-one "$winectl" 1 "$second_unit,result=!ok"
  check "the unit saw its transfer cut short after block 30" stop_unit 1
else
  check "the second unit answers on its gadget" false
  stop_unit 1
fi
wine_stop

# --- rx330updater.exe on the virtual display, with the first unit alone
# (Wine started again, the second unit gone), driven and read through its
# widgets as Qt gives them to UI Automation (rxwinguest.exe window, below):
# the unit with its firmware date, the progress bar by its name, a click on
# Update ending "Updated successfully", and a second update that the unit
# cuts short by leaving
# the bus after block 30, ending "Updated failed".
sh "$gadget" --unit 1 unplug 2>/dev/null
sh "$gadget" --unit 1 wait-absent 10
firmware_shown=$(python3 -c 'import json, sys; print(next(u["firmware"] for u in json.load(open(sys.argv[1], encoding="utf-8"))["units"] if u["serial"] == sys.argv[2]))' \
  "$work/linux-list.json" "$serial" 2>/dev/null)
# Wine 8.0 cannot carry the providers to another process: the stand-in core
# in the window writes them into a file. Wine 10.0 can: the helper reads
# them with UI Automation's client, and the window has Wine's own core.
if [ "${wine_major:-0}" -ge 10 ]; then
  window_dlls="uiautomationcore=b"
  unset RX_UIA_DUMP
else
  window_dlls="uiautomationcore=n"
  export RX_UIA_DUMP='C:\rx-window-widgets.txt'
fi
if start_unit 0 "$work/wine-window-0.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330ah_fm.dfu" \
     --expect-complete 1 --expect-interrupted 1 --unplug-at-block 30 --unplug-in-transfer 2 \
     --udc-file "$(sh "$gadget" udc-file)"; then
  check "Wine starts again and has the first unit" wine_start 1
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$window_dlls" LD_PRELOAD="$wine_preload" timeout 900 \
    wine "$win_window" >"$work/wine-window.out" 2>&1 &
  window_pid=$!
  check "rx330updater.exe shows the unit with its firmware date, and a click on Update ends \"Updated successfully\"" \
    logged "$work/wine-window.log" env RX_WINDOW_WAIT_S=240 LD_PRELOAD="$wine_preload" timeout 600 wine "$win_helper" \
      window "$window_title" "label_5=$first_product $firmware_shown" "pushButtonLoad=Update" \
      "progressBar=Update progress" click:pushButtonLoad \
      "label_result=Updated successfully"
  check "rx330updater.exe: an update cut short by the unit leaving the bus ends \"Updated failed\"" \
    logged "$work/wine-window-unplug.log" env RX_WINDOW_WAIT_S=240 LD_PRELOAD="$wine_preload" timeout 600 \
      wine "$win_helper" window "$window_title" click:pushButtonLoad "label_result=Updated failed" dump
  kill -0 "$window_pid" 2>/dev/null || echo "rx330updater.exe had ended before the checks were done"
  kill "$window_pid" 2>/dev/null
  wine_stop
  wait "$window_pid" 2>/dev/null
  cat "$work/wine-window.out"
  check "the unit received the window's image whole and byte for byte, and saw the second transfer cut short" stop_unit 0
else
  check "the first unit answers on its gadget" false
  stop_unit 0
fi
kill "$xvfb_pid" 2>/dev/null

# The transfer through Wine's HID layer beside the Linux one, both as the
# unit measured them in this guest (128 blocks; the pacing floor is 2.56 s).
linux_s=$(transfer_seconds "$work/wine-ref-0.txt")
wine_s=$(transfer_seconds "$work/wine-one-0.txt")
echo "figure: transfer in the QEMU guest, Linux rx330ctl (hidraw): ${linux_s:-?} s," \
  "ratio $(awk -v s="${linux_s:-0}" 'BEGIN { printf "%.2f", s / 2.56 }') to the 2.56 s floor"
echo "figure: transfer in the QEMU guest, rx330ctl.exe under Wine (Wine's HID layer): ${wine_s:-?} s," \
  "ratio $(awk -v s="${wine_s:-0}" 'BEGIN { printf "%.2f", s / 2.56 }') to the 2.56 s floor"
sh "$gadget" --unit 1 remove
