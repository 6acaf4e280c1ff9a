#!/bin/sh
# Runs inside the QEMU guest (see run-vm.sh), chrooted into the host's root:
# creates the unit's USB gadget and runs every end-to-end check against the
# real kernel HID stack and the system's hidapi-hidraw, with the emulated unit
# (rxgadgetunit) answering on /dev/hidg0. Exit status: the number of failed checks.
#
# Environment: RX_BINDIR (folder of the in-guest programs), RX_FMSDIR (the
# built-in firmware images), RX_UNITDIR (folder of rxgadgetunit).
set -u
echo "guest: tests start after $(cut -d' ' -f1 /proc/uptime) s"
here=$(cd "$(dirname "$0")" && pwd)
gadget="$here/gadget.sh"
bindir=${RX_BINDIR:?}
unitdir=${RX_UNITDIR:-$bindir}
fmsdir=${RX_FMSDIR:?}
work=$(mktemp -d)
serial=0107ABCD
date_time=202207121354   # what the emulated unit reports by default
failures=0
unit_pid=""
realtime=""
command -v chrt >/dev/null 2>&1 && realtime="chrt -f 10"

check() { # check NAME COMMAND...: runs one check and records its verdict
  name=$1; shift
  echo "--- [$(cut -d' ' -f1 /proc/uptime) s] $name"
  if "$@"; then echo "PASS: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

logged() { # logged LOG COMMAND...: runs the command, also keeps its output for the summary
  log=$1; shift
  { "$@"; echo "$?" >"$log.status"; } 2>&1 | tee "$log"
  return "$(cat "$log.status")"
}

image_product() { # the product name in an image's header (offset 12, 32 bytes)
  dd if="$1" bs=1 skip=12 count=32 2>/dev/null | tr -d '\000'
}

start_unit() { # start_unit SUMMARY OPTIONS...: the unit in the background, once it listens
  summary=$1; shift
  # Real-time priority keeps the unit's replies prompt in the emulated guest.
  $realtime "$unitdir/rxgadgetunit" --summary "$summary" "$@" &
  unit_pid=$!
  tenths=50
  while ! grep -q '^listening' "$summary" 2>/dev/null; do
    tenths=$((tenths - 1))
    if [ "$tenths" -le 0 ] || ! kill -0 "$unit_pid" 2>/dev/null; then
      echo "the unit did not start listening"; return 1
    fi
    sleep 0.1
  done
}

stop_unit() { # stop_unit: the unit's verdict is its exit status
  [ -n "$unit_pid" ] || return 1
  kill -TERM "$unit_pid" 2>/dev/null
  wait "$unit_pid"
  status=$?
  unit_pid=""
  return "$status"
}

images="rx330ah_fm.dfu rx330bh_fm.dfu RX330A-2018_fm_v0109.dfu RX330B-2018_fm_v0109.dfu"
for image in $images; do
  [ -f "$fmsdir/$image" ] || { echo "FAIL: built-in image $fmsdir/$image is missing"; exit 1; }
done
first_product=$(image_product "$fmsdir/rx330ah_fm.dfu")

# --- The gadget and the kernel's HID stack.
sh "$gadget" create "$first_product" "$serial" || { echo "FAIL: gadget creation"; exit 1; }
check "the gadget plugs in and its hidraw node appears" sh -c "sh '$gadget' plug && sh '$gadget' wait-present 10"
check "hidapi-hidraw enumerates the unit with its USB strings" "$bindir/rxgadgetprobe" "$first_product"

# --- The device link: discovery, identification and a whole transfer of
# every built-in image, the gadget plugged in again under each image's
# product name, the unit confirming each image byte for byte.
expect_all=""
for image in $images; do expect_all="$expect_all --expect-image $fmsdir/$image"; done
# shellcheck disable=SC2086
if start_unit "$work/device.txt" $expect_all; then
  check "the device link identifies the unit and transfers the four built-in images" \
    logged "$work/device-check.log" env RX_GADGET_SCRIPT="$gadget" \
      "$bindir/rxgadgetdevicecheck" "$date_time" "$serial" $(for image in $images; do echo "$fmsdir/$image"; done)
  check "the unit received each image whole and byte for byte" stop_unit
else
  check "the unit answers on the gadget" false
fi

# --- The window, with the unit unplugged once by the test and once by the
# unit itself in the middle of the second transfer (after block 40).
product=$(image_product "$fmsdir/rx330ah_fm.dfu")
check "the unit is plugged in as $product" sh -c "sh '$gadget' product '$product' && sh '$gadget' wait-present 10"
if start_unit "$work/window.txt" --expect-image "$fmsdir/rx330ah_fm.dfu" --expect-complete 2 \
     --expect-interrupted 1 --unplug-at-block 40 --unplug-in-transfer 2 --udc-file "$(sh "$gadget" udc-file)"; then
  check "the window updates the unit, notices unplugging and survives an unplug mid-transfer" \
    logged "$work/window-check.log" env QT_QPA_PLATFORM=offscreen RX_GADGET_SCRIPT="$gadget" RX_UNIT_PRODUCT="$product" \
      RX_UNIT_DATE_TIME="$date_time" RX_UNIT_IMAGE_TEXT="$product  V109" \
      "$bindir/tst_gadgetwindow"
  check "the unit saw two whole transfers and one cut short" stop_unit
else
  check "the unit answers on the gadget" false
fi

echo "=== timings over the guest's USB HID stack"
grep -h 'timing' "$work"/*.log 2>/dev/null
grep -h '^transfer' "$work"/*.txt 2>/dev/null | sed 's/, sha256 [0-9a-f]*//'
echo "gadget checks: $failures failed after $(cut -d' ' -f1 /proc/uptime) s of guest time"
exit "$failures"
