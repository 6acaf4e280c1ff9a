#!/bin/sh
# Drives the emulated units' USB gadgets through configfs (inside the guest).
# Unit N (0, 1, ...) is the gadget rx330-N, plugged into the dummy UDC
# dummy_udc.N; with several UDCs (dummy_hcd num=2) several units are
# connected at once. The unit is chosen with --unit N as the first argument,
# else by RX_GADGET_UNIT, else unit 0.
#   gadget.sh create PRODUCT SERIAL   build the gadget (not plugged in)
#   gadget.sh plug | unplug           bind to / unbind from its dummy UDC
#   gadget.sh product PRODUCT         unplug, change the product string, plug
#   gadget.sh wait-present SECONDS    wait until the unit's hidraw node exists
#   gadget.sh wait-absent SECONDS     wait until it has gone
#   gadget.sh hidraw                  print the unit's hidraw node (host side)
#   gadget.sh hidg                    print the unit's /dev/hidgN (gadget side)
#   gadget.sh udc-file | udc-name     print the gadget's UDC file / its UDC
#   gadget.sh usb-check high|full     check the speed and the endpoint
#                                     descriptors the host enumerated
#   gadget.sh remove                  unplug and take the gadget apart
# A unit's hidraw node is told from the others' by its serial number.
set -eu
unit=${RX_GADGET_UNIT:-0}
if [ "${1:-}" = --unit ]; then unit=$2; shift 2; fi
gadget=/sys/kernel/config/usb_gadget/rx330-$unit
strings=$gadget/strings/0x409
function=$gadget/functions/hid.usb0
# One vendor-defined (usage page 0xFF00) 64-byte input report and one 64-byte
# output report, without report ids.
report_desc='\x06\x00\xff\x09\x01\xa1\x01\x09\x02\x15\x00\x26\xff\x00\x75\x08\x95\x40\x81\x02\x09\x03\x15\x00\x26\xff\x00\x75\x08\x95\x40\x91\x02\xc0'

fail() { echo "gadget $unit: $*" >&2; exit 1; }

udc_name() {
  [ -e "/sys/class/udc/dummy_udc.$unit" ] || fail "no UDC dummy_udc.$unit (dummy_hcd loaded with too small a num?)"
  echo "dummy_udc.$unit"
}

unit_hidraw() {
  # The hidraw node whose HID device carries the unit's vendor and product id
  # and serial number (shell built-ins only: every process start is slow in
  # the emulated guest).
  read -r serial <"$strings/serialnumber" || return 1
  for node in /sys/class/hidraw/hidraw*; do
    [ -e "$node/device/uevent" ] || continue
    ids=no uniq=no
    while read -r line; do
      case "$line" in
        HID_ID=0003:00000250:00000250) ids=yes ;;
        "HID_UNIQ=$serial") uniq=yes ;;
      esac
    done <"$node/device/uevent"
    if [ "$ids" = yes ] && [ "$uniq" = yes ]; then echo "/dev/${node##*/}"; return 0; fi
  done
  return 1
}

wait_for() { # wait_for present|absent SECONDS
  tenths=$(($2 * 10))
  while [ "$tenths" -gt 0 ]; do
    if unit_hidraw >/dev/null; then [ "$1" = present ] && return 0
    else [ "$1" = absent ] && return 0; fi
    sleep 0.1
    tenths=$((tenths - 1))
  done
  echo "gadget $unit: the unit's hidraw node is not $1 after $2 s" >&2
  return 1
}

# The interval the host derives from an endpoint's bInterval, as sysfs prints
# it: frames of 1 ms at full speed, 2^(bInterval-1) microframes of 125 us at
# high speed.
expected_interval() { # expected_interval SPEED BINTERVAL
  if [ "$1" = full ]; then
    [ "$2" -ge 1 ] && [ "$2" -le 255 ] || return 1
    echo "${2}ms"
  else
    [ "$2" -ge 1 ] && [ "$2" -le 16 ] || return 1
    us=$((125 << ($2 - 1)))
    if [ $((us % 1000)) -eq 0 ]; then echo "$((us / 1000))ms"; else echo "${us}us"; fi
  fi
}

usb_check() { # usb_check high|full: prints what it saw, fails on the first mismatch
  case "$1" in
    high) want_speed=480 ;;
    full) want_speed=12 ;;
    *) fail "usb-check high|full" ;;
  esac
  node=$(unit_hidraw) || fail "no hidraw node"
  sysnode=/sys/class/hidraw/${node##*/}
  interface=$(readlink -f "$sysnode/device/..")
  device=$(readlink -f "$interface/..")
  read -r speed <"$device/speed"
  echo "gadget $unit: $node at $speed Mbit/s (${device##*/})"
  [ "$speed" = "$want_speed" ] || fail "enumerated at $speed Mbit/s, expected $want_speed ($1 speed)"
  # The report descriptor the host read is the one the gadget carries.
  cmp -s "$sysnode/device/report_descriptor" "$function/report_desc" \
    || fail "the host's report descriptor differs from the gadget's"
  directions=""
  for ep in "$interface"/ep_*; do
    [ -d "$ep" ] || continue
    read -r type <"$ep/type"
    read -r size <"$ep/wMaxPacketSize"
    read -r binterval <"$ep/bInterval"
    read -r interval <"$ep/interval"
    read -r direction <"$ep/direction"
    binterval=$((0x$binterval))
    echo "gadget $unit: ${ep##*/} $direction $type wMaxPacketSize 0x$size bInterval $binterval interval $interval"
    [ "$type" = Interrupt ] || fail "${ep##*/} is of type $type, expected Interrupt"
    [ "$((0x$size))" -eq 64 ] || fail "${ep##*/} carries 0x$size bytes per packet, expected 64"
    want=$(expected_interval "$1" "$binterval") || fail "${ep##*/}: bInterval $binterval is out of range at $1 speed"
    [ "$interval" = "$want" ] || fail "${ep##*/}: interval $interval, expected $want for bInterval $binterval at $1 speed"
    directions="$directions $direction"
  done
  case "$directions" in *in*) ;; *) fail "no interrupt IN endpoint" ;; esac
  case "$directions" in *out*) ;; *) fail "no interrupt OUT endpoint" ;; esac
}

case "${1:-}" in
  create)
    mkdir -p "$gadget"
    echo 0x0250 >"$gadget/idVendor"
    echo 0x0250 >"$gadget/idProduct"
    echo 0x0109 >"$gadget/bcdDevice"
    echo 0x0200 >"$gadget/bcdUSB"
    mkdir -p "$strings"
    echo TORVANE >"$strings/manufacturer"
    echo "$2" >"$strings/product"
    echo "$3" >"$strings/serialnumber"
    mkdir -p "$gadget/configs/c.1/strings/0x409"
    echo "update mode" >"$gadget/configs/c.1/strings/0x409/configuration"
    echo 100 >"$gadget/configs/c.1/MaxPower"
    mkdir -p "$function"
    echo 0 >"$function/protocol"
    echo 0 >"$function/subclass"
    echo 64 >"$function/report_length"
    /usr/bin/printf "$report_desc" >"$function/report_desc"
    ln -s "$function" "$gadget/configs/c.1/"
    ;;
  plug) udc_name >"$gadget/UDC" ;;
  unplug) echo "" >"$gadget/UDC" ;;
  product)
    [ -z "$(cat "$gadget/UDC")" ] || echo "" >"$gadget/UDC"
    wait_for absent 5
    echo "$2" >"$strings/product"
    udc_name >"$gadget/UDC"
    ;;
  wait-present) wait_for present "$2" ;;
  wait-absent) wait_for absent "$2" ;;
  hidraw) unit_hidraw ;;
  hidg)
    # The function's minor number names its node; the node itself exists
    # only while the gadget is plugged in.
    IFS=: read -r _major minor <"$function/dev"
    echo "/dev/hidg$minor"
    ;;
  udc-file) echo "$gadget/UDC" ;;
  udc-name) udc_name ;;
  usb-check) usb_check "${2:-}" ;;
  remove)
    [ -d "$gadget" ] || exit 0
    [ -z "$(cat "$gadget/UDC")" ] || echo "" >"$gadget/UDC"
    rm -f "$gadget/configs/c.1/hid.usb0"
    rmdir "$gadget/configs/c.1/strings/0x409" "$gadget/configs/c.1" "$function" "$strings" "$gadget"
    ;;
  *) echo "usage: gadget.sh [--unit N] create|plug|unplug|product|wait-present|wait-absent|hidraw|hidg|udc-file|udc-name|usb-check|remove" >&2; exit 2 ;;
esac
