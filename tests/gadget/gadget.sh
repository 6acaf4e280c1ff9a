#!/bin/sh
# Drives the emulated unit's USB gadget through configfs (inside the guest).
#   gadget.sh create PRODUCT SERIAL   build the gadget (not plugged in)
#   gadget.sh plug | unplug           bind to / unbind from the dummy UDC
#   gadget.sh product PRODUCT         unplug, change the product string, plug
#   gadget.sh wait-present SECONDS    wait until a hidraw node of the unit exists
#   gadget.sh wait-absent SECONDS     wait until it has gone
#   gadget.sh udc-file                print the path of the gadget's UDC file
set -eu
gadget=/sys/kernel/config/usb_gadget/rx330
strings=$gadget/strings/0x409

udc_name() { ls /sys/class/udc | head -n 1; }

unit_hidraw() {
  # The hidraw node whose HID device carries the unit's vendor and product id
  # (shell built-ins only: every process start is slow in the emulated guest).
  for node in /sys/class/hidraw/hidraw*; do
    [ -e "$node/device/uevent" ] || continue
    while read -r line; do
      case "$line" in
        HID_ID=0003:00000250:00000250) echo "/dev/${node##*/}"; return 0 ;;
      esac
    done <"$node/device/uevent"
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
  echo "gadget: the unit's hidraw node is not $1 after $2 s" >&2
  return 1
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
    function=$gadget/functions/hid.usb0
    mkdir -p "$function"
    echo 0 >"$function/protocol"
    echo 0 >"$function/subclass"
    echo 64 >"$function/report_length"
    # One vendor-defined (usage page 0xFF00) 64-byte input report and one
    # 64-byte output report, without report ids.
    /usr/bin/printf '\x06\x00\xff\x09\x01\xa1\x01\x09\x02\x15\x00\x26\xff\x00\x75\x08\x95\x40\x81\x02\x09\x03\x15\x00\x26\xff\x00\x75\x08\x95\x40\x91\x02\xc0' \
      >"$function/report_desc"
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
  udc-file) echo "$gadget/UDC" ;;
  udc-name) udc_name ;;
  *) echo "usage: gadget.sh create|plug|unplug|product|wait-present|wait-absent|udc-file" >&2; exit 2 ;;
esac
