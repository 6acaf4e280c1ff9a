#!/bin/sh
# Runs inside the QEMU guest (see run-vm.sh), chrooted into the host's root:
# creates the unit's USB gadget, then runs every end-to-end check against the
# real kernel HID stack. Exit status: the number of failed checks.
set -u
here=$(cd "$(dirname "$0")" && pwd)
gadget="$here/gadget.sh"
bindir=${RX_BINDIR:?}
failures=0

check() { # check NAME COMMAND...: runs one check and records its verdict
  name=$1; shift
  echo "--- $name"
  if "$@"; then echo "PASS: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

sh "$gadget" create "RX330A--2018" "0107ABCD" || { echo "FAIL: gadget creation"; exit 1; }
check "gadget plugs in and its hidraw node appears" sh -c "sh '$gadget' plug && sh '$gadget' wait-present 10"
check "hidapi-hidraw enumerates the unit with its USB strings" "$bindir/rxgadgetprobe" "RX330A--2018"
check "the unit leaves the enumeration when unplugged" sh -c "sh '$gadget' unplug && sh '$gadget' wait-absent 10 && ! '$bindir/rxgadgetprobe' >/dev/null 2>&1"

echo "gadget checks: $((failures)) failed"
exit "$failures"
