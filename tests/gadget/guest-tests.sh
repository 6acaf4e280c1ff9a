#!/bin/sh
# shellcheck disable=SC2317  # the checks' functions run through check, which shellcheck cannot follow
# Runs inside the QEMU guest (see run-vm.sh), chrooted into the host's root:
# creates the units' USB gadgets and runs the end-to-end checks against the
# real kernel HID stack and the system's hidapi-hidraw, with the emulated
# units (rxgadgetunit) answering on /dev/hidgN. guest-init.sh runs it once
# per USB speed. Exit status: the number of failed checks.
#
# Environment:
#   RX_BINDIR      folder of the check programs (rxgadgetprobe,
#                  rxgadgetdevicecheck, tst_gadgetwindow, rxgadgetctlcheck,
#                  tst_gadgetshare)
#   RX_UNITDIR     folder of rxgadgetunit (default: RX_BINDIR)
#   RX_CTL_BINDIR  folder of the rx330ctl under test, e.g. /usr/bin for the
#                  installed one (no rx330ctl checks without it)
#   RX_FMSDIR      the built-in firmware images
#   RX_GADGET_CHECKS  which groups run, comma-separated, out of
#                  probe,device,window,ctl,share,web,wine (default: all but web and wine;
#                  ctl and share only with RX_CTL_BINDIR, share only at the
#                  first speed of RX_USB_SPEEDS, ctl's late-answer cases
#                  only at the last one), or ctl-late: those cases alone, at
#                  every speed
#   RX_WEBDIR      the web updater's folder (index.html and its files), for
#                  the web group
#   RX_WEB_STEPS   what the web group does with the page, comma-separated,
#                  in order: update, unplug (default update,update,unplug),
#                  or exchange alone (the stand-in page of
#                  tests/gadget/web/probe-page)
#   RX_WEB_LATE_MS the web group's unit answers the product information this
#                  many ms late (default 500; 0, and the default with the
#                  exchange step, which shows the firmware: at once)
#   RX_CHROMIUM    the browser for the web group (default /usr/bin/chromium)
#   RX_WIN_BINDIR, RX_WINE_TEMPLATE, RX_UDEVSTRINGS  the Windows build, the
#                  prepared Wine prefix and the strings library for the wine
#                  group (windows/guest-wine.sh), which also needs RX_CTL_BINDIR
#   RX_USB_SPEED   high or full: the speed dummy_hcd was loaded with (set by
#                  guest-init.sh; the USB descriptor check needs it)
set -u
speed=${RX_USB_SPEED:-high}
echo "guest: tests at USB $speed speed start after $(cut -d' ' -f1 /proc/uptime) s"
here=$(cd "$(dirname "$0")" && pwd)
gadget="$here/gadget.sh"
bindir=${RX_BINDIR:?}
unitdir=${RX_UNITDIR:-$bindir}
ctldir=${RX_CTL_BINDIR:-}
fmsdir=${RX_FMSDIR:?}
# The window and rx330ctl sharing a unit is a matter of the lock, not of the
# bus's speed: by default it runs at one speed only.
first_speed=$(echo "${RX_USB_SPEEDS:-$speed}" | cut -d, -f1)
share=""
[ -n "$ctldir" ] && [ "$speed" = "$first_speed" ] && share=",share"
checks=${RX_GADGET_CHECKS:-probe,device,window${ctldir:+,ctl}$share}
work=$(mktemp -d)
# The unit lock's folder is /tmp; where the guest left the host's read-only
# /tmp in place (an RX_ variable naming /tmp itself), every program would go
# on without its lock: a writable folder then.
if ! [ -w /tmp ]; then
  export RX330_LOCK_DIR="$work/locks"
  mkdir -p "$RX330_LOCK_DIR"
  echo "guest: /tmp is read-only here; unit locks in $RX330_LOCK_DIR"
fi
serial=0107ABCD
second_serial=0107BCDE
date_time=202207121354   # what the emulated unit reports by default
older_date_time=202101010000
failures=0
realtime=""
command -v chrt >/dev/null 2>&1 && realtime="chrt -f 10"

wanted() { case ",$checks," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
# The ctl group's late-answer cases are a matter of the device link's
# exchanges, not of the bus's speed: with ctl they run at the last speed
# only (full, by default: what such units enumerate at); ctl-late runs them
# alone, at every speed.
last_speed=$(echo "${RX_USB_SPEEDS:-$speed}" | tr , '\n' | tail -n 1)
ctl_late=no
if wanted ctl-late || { wanted ctl && [ "$speed" = "$last_speed" ]; }; then ctl_late=yes; fi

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

start_unit() { # start_unit N SUMMARY OPTIONS...: unit N in the background, once it listens
  number=$1 summary=$2; shift 2
  # Real-time priority keeps the unit's replies prompt in the emulated guest.
  $realtime "$unitdir/rxgadgetunit" --device "$(sh "$gadget" --unit "$number" hidg)" --summary "$summary" "$@" &
  eval "unit_pid_$number=$!"
  tenths=50
  while ! grep -q '^listening' "$summary" 2>/dev/null; do
    tenths=$((tenths - 1))
    if [ "$tenths" -le 0 ] || ! kill -0 "$(eval echo "\$unit_pid_$number")" 2>/dev/null; then
      echo "unit $number did not start listening"; return 1
    fi
    sleep 0.1
  done
}

stop_unit() { # stop_unit N: the unit's verdict is its exit status
  pid=$(eval echo "\${unit_pid_$1:-}")
  [ -n "$pid" ] || return 1
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  eval "unit_pid_$1="
  return "$status"
}

# The monotonic times "FROM TO" of the first transfer line in a unit's summary.
transfer_span() {
  sed -n 's/^transfer .*, monotonic \([0-9.]*\)\.\.\([0-9.]*\) s.*/\1 \2/p' "$1" | head -n 1
}

transfers_overlap() { # transfers_overlap SUMMARY SUMMARY: the two units were sent to at the same time
  a=$(transfer_span "$1") b=$(transfer_span "$2")
  echo "transfers (monotonic s): ${a:-none} and ${b:-none}"
  [ -n "$a" ] && [ -n "$b" ] || return 1
  awk -v a="$a" -v b="$b" 'BEGIN { split(a, x, " "); split(b, y, " ");
    from = x[1] > y[1] ? x[1] : y[1]; to = x[2] < y[2] ? x[2] : y[2]; exit !(from < to) }'
}

outlived() { # outlived SURVIVOR_SUMMARY UNPLUGGED_SUMMARY: the survivor's transfer ran on past the unplug
  span=$(transfer_span "$1")
  unplugged=$(sed -n 's/^unplugged .* at monotonic \([0-9.]*\) s$/\1/p' "$2" | head -n 1)
  echo "survivor's transfer (monotonic s): ${span:-none}; the other unit unplugged at ${unplugged:-never}"
  [ -n "$span" ] && [ -n "$unplugged" ] || return 1
  awk -v s="$span" -v u="$unplugged" 'BEGIN { split(s, x, " "); exit !(x[1] < u && u < x[2]) }'
}

log_lines_reach() { # log_lines_reach FILE N SECONDS: FILE has N lines within SECONDS (0: now, and no more)
  tenths=$(($3 * 10))
  if [ "$3" -eq 0 ]; then
    [ "$(wc -l <"$1" 2>/dev/null || echo 0)" -eq "$2" ] || { echo "$1: $(wc -l <"$1") lines, expected $2"; return 1; }
    return 0
  fi
  while [ "$(wc -l <"$1" 2>/dev/null || echo 0)" -lt "$2" ]; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || { echo "$1: $(wc -l <"$1" 2>/dev/null || echo 0) lines, expected $2"; return 1; }
    sleep 0.1
  done
}

# The bench loop's files: $bench.log (--log), $bench.out and $bench.err.
bench="$work/bench"

bench_plug() { # bench_plug "--unit N" LINES: plugs a unit in; the bench log reaches LINES
  # shellcheck disable=SC2086  # $1 is "--unit N", two arguments
  sh "$gadget" $1 plug && sh "$gadget" $1 wait-present 10 && log_lines_reach "$bench.log" "$2" 60
}

bench_plug_busy() { # the first unit plugged in; during its transfer (at least 5 s: its acks come late) a listing leaves it alone (exit 7)
  sh "$gadget" plug && sh "$gadget" wait-present 10 || return 1
  # Once the loop has announced the transfer; the unit acknowledges each block
  # late, so the transfer outlasts a listing however fast the guest runs.
  tenths=600
  until grep -q '"event":"start"' "$bench.out" 2>/dev/null; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || { echo "the bench loop never started a transfer"; return 1; }
    sleep 0.1
  done
  listing=$("$ctl" --json list); listed=$?
  echo "$listing"
  [ "$listed" -eq 7 ] && printf '%s\n' "$listing" | grep -q '"access": "busy"' \
    && log_lines_reach "$bench.log" 1 60
}

bench_replug_first() { # bench_replug_first LINES
  sh "$gadget" unplug && sh "$gadget" wait-absent 10 && bench_plug "--unit 0" "$1"
}

bench_summary_ok() { # bench_summary_ok STATUS OK_COUNT
  [ "$1" -eq 0 ] && grep -q '"event":"summary"' "$bench.out" && grep -q "\"ok\":$2" "$bench.out"
}

bench_log_ok() { # bench_log_ok SERIAL...: one verdict per serial, in this order, each ok
  serials=$(sed -n 's/.*"serial":"\([^"]*\)".*/\1/p' "$bench.log" | tr '\n' ' ')
  echo "bench log serials: $serials"
  [ "$(grep -c '"code":0,' "$bench.log")" -eq $# ] && [ "$serials" = "$* " ]
}

answered_late() { # answered_late SUMMARY...: each unit wrote at least one late product-information reply
  for summary in "$@"; do
    grep '^late reply to command 0x05' "$summary" || { echo "$summary: no late reply"; return 1; }
  done
}

images="rx330ah_fm.dfu rx330bh_fm.dfu RX330A-2018_fm_v0109.dfu RX330B-2018_fm_v0109.dfu"
for image in $images; do
  [ -f "$fmsdir/$image" ] || { echo "FAIL: built-in image $fmsdir/$image is missing"; exit 1; }
done
first_product=$(image_product "$fmsdir/rx330ah_fm.dfu")
second_product=$(image_product "$fmsdir/rx330bh_fm.dfu")

# --- The gadget and the kernel's HID stack.
sh "$gadget" create "$first_product" "$serial" || { echo "FAIL: gadget creation"; exit 1; }
check "the gadget plugs in and its hidraw node appears" sh -c "sh '$gadget' plug && sh '$gadget' wait-present 10"
check "the host enumerates the unit at $speed speed with 64-byte interrupt endpoints" sh "$gadget" usb-check "$speed"
if wanted probe; then
  check "hidapi-hidraw enumerates the unit with its USB strings" "$bindir/rxgadgetprobe" "$first_product"
fi

# --- The device link: discovery, identification and a whole transfer of
# every built-in image, the gadget plugged in again under each image's
# product name, the unit confirming each image byte for byte.
if wanted device; then
  expect_all=""
  for image in $images; do expect_all="$expect_all --expect-image $fmsdir/$image"; done
  # shellcheck disable=SC2086,SC2046  # options and image paths without blanks, one argument each (sh has no arrays)
  if start_unit 0 "$work/device.txt" $expect_all; then
    check "the device link identifies the unit and transfers the four built-in images" \
      logged "$work/device-check.log" env RX_GADGET_SCRIPT="$gadget" \
        "$bindir/rxgadgetdevicecheck" "$date_time" "$serial" $(for image in $images; do echo "$fmsdir/$image"; done)
    check "the unit received each image whole and byte for byte" stop_unit 0
  else
    check "the unit answers on the gadget" false
  fi
fi

# --- The window, with the unit unplugged once by the test and once by the
# unit itself in the middle of the second transfer (after block 40).
if wanted window; then
  check "the unit is plugged in as $first_product" sh -c "sh '$gadget' product '$first_product' && sh '$gadget' wait-present 10"
  if start_unit 0 "$work/window.txt" --expect-image "$fmsdir/rx330ah_fm.dfu" --expect-complete 2 \
       --expect-interrupted 1 --unplug-at-block 40 --unplug-in-transfer 2 --udc-file "$(sh "$gadget" udc-file)"; then
    check "the window updates the unit, notices unplugging and survives an unplug mid-transfer" \
      logged "$work/window-check.log" env QT_QPA_PLATFORM=offscreen RX_GADGET_SCRIPT="$gadget" RX_UNIT_PRODUCT="$first_product" \
        RX_UNIT_DATE_TIME="$date_time" RX_UNIT_IMAGE_TEXT="$first_product  V109" \
        "$bindir/tst_gadgetwindow"
    check "the unit saw two whole transfers and one cut short" stop_unit 0
  else
    check "the unit answers on the gadget" false
  fi
fi

# --- rx330ctl with two units connected at once (two dummy UDCs), of two
# products, each answered by its own rxgadgetunit: listing, an update of
# both at the same time, and one where the second unit unplugs itself after
# block 40 while the first one finishes. The units report an older firmware
# than the built-in images. rxgadgetctlcheck reads rx330ctl's output through
# a pipe as it comes and fails when the lines arrive only at the end.
if wanted ctl || [ "$ctl_late" = yes ]; then
  ctl="$ctldir/rx330ctl"
  check "rx330ctl is there to test ($ctl)" test -x "$ctl"
  sh "$gadget" --unit 1 create "$second_product" "$second_serial" || check "the second gadget is created" false
  check "both units are plugged in, as $first_product and $second_product" sh -c \
    "sh '$gadget' product '$first_product' && sh '$gadget' wait-present 10 \
     && sh '$gadget' --unit 1 plug && sh '$gadget' --unit 1 wait-present 10"
  check "the host enumerates the second unit at $speed speed with 64-byte interrupt endpoints" \
    sh "$gadget" --unit 1 usb-check "$speed"
  first_node=$(sh "$gadget" hidraw)
  second_node=$(sh "$gadget" --unit 1 hidraw)
  first_unit="path=$first_node,product=$first_product,serial=$serial,image=rx330ah_fm.dfu"
  second_unit="path=$second_node,product=$second_product,serial=$second_serial,image=rx330bh_fm.dfu"
  listed="firmware=$older_date_time,imageIs=newer,access=ok,reason=null,appInfoWord=$((0x0109))"
  echo "units: $first_node ($first_product, $serial) and $second_node ($second_product, $second_serial)"
fi
if wanted ctl; then
  if start_unit 0 "$work/ctl-list-0.txt" --firmware-date-time "$older_date_time" --expect-complete 0 \
     && start_unit 1 "$work/ctl-list-1.txt" --firmware-date-time "$older_date_time" --expect-complete 0; then
    check "rx330ctl list --json shows both units with their hidraw nodes" \
      "$bindir/rxgadgetctlcheck" list "$ctl" "$first_unit,$listed" "$second_unit,$listed"
    check "listing started no transfer on the first unit" stop_unit 0
    check "listing started no transfer on the second unit" stop_unit 1
  else
    check "both units answer on their gadgets" false
    stop_unit 0; stop_unit 1
  fi

  if start_unit 0 "$work/ctl-all-0.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330ah_fm.dfu" \
     && start_unit 1 "$work/ctl-all-1.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330bh_fm.dfu"; then
    check "rx330ctl update --all updates both units and exits 0" \
      logged "$work/ctl-all.log" "$bindir/rxgadgetctlcheck" update "$ctl" 0 "$first_unit,result=ok" "$second_unit,result=ok"
    check "rx330ctl sent to both units at the same time" transfers_overlap "$work/ctl-all-0.txt" "$work/ctl-all-1.txt"
    check "the first unit received its image whole and byte for byte" stop_unit 0
    check "the second unit received its image whole and byte for byte" stop_unit 1
  else
    check "both units answer on their gadgets" false
    stop_unit 0; stop_unit 1
  fi

  if start_unit 0 "$work/ctl-unplug-0.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330ah_fm.dfu" \
     && start_unit 1 "$work/ctl-unplug-1.txt" --firmware-date-time "$older_date_time" --expect-complete 0 \
          --expect-interrupted 1 --unplug-at-block 40 --udc-file "$(sh "$gadget" --unit 1 udc-file)"; then
    check "rx330ctl update --all: the unplugged unit fails, the other ends with \"ok\", exit 1" \
      logged "$work/ctl-unplug.log" "$bindir/rxgadgetctlcheck" update "$ctl" 1 "$first_unit,result=ok" "$second_unit,result=!ok"
    check "the first unit's transfer ran on past the second unit's unplugging" \
      outlived "$work/ctl-unplug-0.txt" "$work/ctl-unplug-1.txt"
    check "the first unit received its image whole and byte for byte" stop_unit 0
    check "the second unit saw its transfer cut short after block 40" stop_unit 1
  else
    check "both units answer on their gadgets" false
    stop_unit 0; stop_unit 1
  fi

  # --- The bench loop over the real stack: rx330ctl update --each while the
  # two units are plugged in one after the other; each is updated once, and
  # the first, unplugged and plugged in again, is updated again.
  # The units start listening while plugged in, then both leave the bus.
  sh "$gadget" --unit 1 plug 2>/dev/null # it unplugged itself above
  if sh "$gadget" wait-present 10 && sh "$gadget" --unit 1 wait-present 10 \
     && start_unit 0 "$work/bench-0.txt" --firmware-date-time "$older_date_time" \
          --expect-image "$fmsdir/rx330ah_fm.dfu" --expect-complete 2 --ack-delay-ms 40 --exclusive-transfers \
     && start_unit 1 "$work/bench-1.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330bh_fm.dfu" \
     && sh "$gadget" unplug && sh "$gadget" --unit 1 unplug \
     && sh "$gadget" wait-absent 10 && sh "$gadget" --unit 1 wait-absent 10; then
    "$ctl" --json update --each --log "$bench.log" >"$bench.out" 2>"$bench.err" &
    bench_pid=$!
    check "bench loop: the first unit is updated as it is plugged in; a second rx330ctl finds it busy meanwhile" \
      bench_plug_busy
    check "bench loop: the second unit is updated as it is plugged in" bench_plug "--unit 1" 2
    sleep 2 # ten looks with both units attached
    check "bench loop: a unit that stays attached is not updated again" log_lines_reach "$bench.log" 2 0
    check "bench loop: the first unit, plugged in again, is updated again" bench_replug_first 3
    kill -TERM "$bench_pid"
    wait "$bench_pid"
    bench_status=$?
    cat "$bench.err" "$bench.log"
    check "bench loop: SIGTERM ends it with a summary of three ok, exit 0" bench_summary_ok "$bench_status" 3
    check "bench loop: the log holds the three verdicts, in order, each ok" bench_log_ok "$serial" "$second_serial" "$serial"
    check "the first unit received its image twice, whole and byte for byte" stop_unit 0
    check "the second unit received its image whole and byte for byte" stop_unit 1
  else
    check "both units answer on their gadgets for the bench loop" false
    stop_unit 0; stop_unit 1
  fi
fi
# --- rx330ctl and units that answer the identification late: a unit writes
# its product-information reply 40 or 500 ms after the request, after the
# identification's usual 20 ms. rx330ctl looks again for the reply it is
# owed, 200 ms apart, and takes it; it must not be taken for another
# request's: a single update (--path), --all and the bench loop (--each)
# each end "ok" with the image whole at the unit.
if [ "$ctl_late" = yes ]; then
  check "late answers: both units are plugged in" sh -c \
    "{ sh '$gadget' wait-present 1 2>/dev/null || sh '$gadget' plug; } && sh '$gadget' wait-present 10 \
     && { sh '$gadget' --unit 1 wait-present 1 2>/dev/null || sh '$gadget' --unit 1 plug; } \
     && sh '$gadget' --unit 1 wait-present 10"
  # The nodes may have changed with the unplugging above.
  first_unit="path=$(sh "$gadget" hidraw),product=$first_product,serial=$serial,image=rx330ah_fm.dfu"
  second_unit="path=$(sh "$gadget" --unit 1 hidraw),product=$second_product,serial=$second_serial,image=rx330bh_fm.dfu"
  late_unit() { # late_unit N SUMMARY MS IMAGE: unit N answers 0x05 MS ms late and expects IMAGE once
    start_unit "$1" "$2" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/$4" \
      --late-command 0x05 --late-ms "$3"
  }

  listed_date() { # listed_date UNIT: rx330ctl info --path shows the unit's firmware date
    path=${1#path=}; path=${path%%,*}
    "$ctl" --json info --path "$path" | tee "$work/late-info.json" | grep -q "\"firmware\": \"$older_date_time\""
  }
  late_single() { # late_single N MS UNIT IMAGE: rx330ctl update --path to unit N (UNIT), MS ms late
    if late_unit "$1" "$work/late-one-$2.txt" "$2" "$4"; then
      check "late answers ($2 ms): rx330ctl info --path shows the unit's firmware date" listed_date "$3"
      check "late answers ($2 ms): rx330ctl update --path updates the unit and exits 0" \
        logged "$work/late-one-$2.log" "$bindir/rxgadgetctlcheck" update-one "$ctl" 0 "$3,result=ok"
      check "late answers ($2 ms): the unit answered late" answered_late "$work/late-one-$2.txt"
      check "late answers ($2 ms): the unit received its image whole and byte for byte" stop_unit "$1"
    else
      check "the unit answers on its gadget" false
      stop_unit "$1"
    fi
  }
  late_single 0 40 "$first_unit" rx330ah_fm.dfu
  late_single 1 500 "$second_unit" rx330bh_fm.dfu

  if late_unit 0 "$work/late-all-0.txt" 500 rx330ah_fm.dfu && late_unit 1 "$work/late-all-1.txt" 40 rx330bh_fm.dfu; then
    check "late answers (500 and 40 ms): rx330ctl update --all updates both units and exits 0" \
      logged "$work/late-all.log" "$bindir/rxgadgetctlcheck" update "$ctl" 0 "$first_unit,result=ok" "$second_unit,result=ok"
    check "late answers: both units answered late" answered_late "$work/late-all-0.txt" "$work/late-all-1.txt"
    check "late answers: the first unit received its image whole and byte for byte" stop_unit 0
    check "late answers: the second unit received its image whole and byte for byte" stop_unit 1
  else
    check "both units answer on their gadgets" false
    stop_unit 0; stop_unit 1
  fi

  # The bench loop: the units start listening while plugged in, then both
  # leave the bus and are plugged in one after the other.
  if late_unit 0 "$work/late-each-0.txt" 40 rx330ah_fm.dfu && late_unit 1 "$work/late-each-1.txt" 500 rx330bh_fm.dfu \
     && sh "$gadget" unplug && sh "$gadget" --unit 1 unplug \
     && sh "$gadget" wait-absent 10 && sh "$gadget" --unit 1 wait-absent 10; then
    bench="$work/late-bench"
    "$ctl" --json update --each --log "$bench.log" >"$bench.out" 2>"$bench.err" &
    bench_pid=$!
    check "late answers (40 ms), bench loop: the first unit is updated as it is plugged in" bench_plug "--unit 0" 1
    check "late answers (500 ms), bench loop: the second unit is updated as it is plugged in" bench_plug "--unit 1" 2
    kill -TERM "$bench_pid"
    wait "$bench_pid"
    bench_status=$?
    cat "$bench.err" "$bench.log"
    check "late answers, bench loop: SIGTERM ends it with a summary of two ok, exit 0" bench_summary_ok "$bench_status" 2
    check "late answers, bench loop: the log holds the two verdicts, in order, each ok" \
      bench_log_ok "$serial" "$second_serial"
    check "late answers, bench loop: both units answered late" \
      answered_late "$work/late-each-0.txt" "$work/late-each-1.txt"
    check "late answers, bench loop: the first unit received its image whole and byte for byte" stop_unit 0
    check "late answers, bench loop: the second unit received its image whole and byte for byte" stop_unit 1
  else
    check "both units answer on their gadgets for the bench loop" false
    stop_unit 0; stop_unit 1
  fi
fi
if wanted ctl || [ "$ctl_late" = yes ]; then
  sh "$gadget" --unit 1 remove
fi
# --- The window and rx330ctl sharing one unit, over the real stack: while
# the window sends, rx330ctl's listing and update find the unit busy (exit 7)
# and send it nothing; a window opened while rx330ctl sends passes over the
# unit and finds it once rx330ctl has finished. The unit acknowledges each
# block 40 ms late, so that each transfer lasts long enough for the other
# program to be run beside it (128 blocks: at least 5 s), and fails when a
# request reaches it in the middle of a transfer.
if wanted share; then
  ctl="$ctldir/rx330ctl"
  check "the unit is plugged in as $first_product" sh -c "sh '$gadget' product '$first_product' && sh '$gadget' wait-present 10"
  if start_unit 0 "$work/share.txt" --firmware-date-time "$older_date_time" --expect-image "$fmsdir/rx330ah_fm.dfu" \
       --expect-complete 2 --ack-delay-ms 40 --exclusive-transfers; then
    check "the window and rx330ctl share the unit, each leaving it alone while the other sends" \
      logged "$work/share-check.log" env QT_QPA_PLATFORM=offscreen RX_GADGET_SCRIPT="$gadget" RX_CTL="$ctl" \
        RX_UNIT_PATH="$(sh "$gadget" hidraw)" RX_UNIT_PRODUCT="$first_product" RX_UNIT_DATE_TIME="$older_date_time" \
        "$bindir/tst_gadgetshare"
    check "the unit received the image twice, whole and byte for byte, and nothing in the middle of a transfer" \
      stop_unit 0
  else
    check "the unit answers on the gadget" false
  fi
fi
# --- The web updater in Chromium, over WebHID and the kernel's hidraw: the
# unit is granted to the page's origin by Chromium's managed policy (a tmpfs
# over /etc/chromium here in the guest only, so no chooser opens), and
# tests/gadget/web/webcheck.mjs drives the page through its own buttons: two
# whole updates in a row, each confirmed byte for byte by the unit, then one
# that the unit cuts short by unplugging itself after block 16. The unit
# answers the page's identification late (500 ms, long after the page gave
# up waiting): that reply waits in the page's queue until the first update,
# which must not take it for the answer to its own first request.
if wanted web; then
  webdir=${RX_WEBDIR:-}
  steps=$(echo "${RX_WEB_STEPS:-update,update,unplug}" | tr , ' ')
  case " $steps " in *" exchange "*) late_ms=${RX_WEB_LATE_MS:-0} ;; *) late_ms=${RX_WEB_LATE_MS:-500} ;; esac
  chromium=${RX_CHROMIUM:-/usr/bin/chromium}
  check "the web updater's page, Chromium, node and playwright-core are there" sh -c \
    "test -f '$webdir/index.html' || { echo 'no page: $webdir/index.html'; exit 1; }
     test -x '$chromium' || { echo 'no browser: $chromium'; exit 1; }
     command -v node >/dev/null || { echo 'no node'; exit 1; }
     test -f '$here/../web/node_modules/playwright-core/package.json' \
       || { echo 'no playwright-core in tests/web/node_modules (npm ci there)'; exit 1; }"
  # The unit's expectations follow the steps: each update a whole transfer of
  # the built-in image, the unplug the transfer it cuts short.
  unit_options="--firmware-date-time $older_date_time"
  transfers=0 complete=0
  for step in $steps; do
    case "$step" in
      update) transfers=$((transfers + 1)); complete=$((complete + 1)) ;;
      unplug) transfers=$((transfers + 1))
        unit_options="$unit_options --expect-interrupted 1 --unplug-at-block 16 --unplug-in-transfer $transfers --udc-file $(sh "$gadget" udc-file)" ;;
    esac
  done
  [ "$complete" -eq 0 ] || unit_options="$unit_options --expect-image $fmsdir/rx330ah_fm.dfu"
  unit_options="$unit_options --expect-complete $complete"
  [ "$late_ms" -eq 0 ] || unit_options="$unit_options --late-command 0x05 --late-ms $late_ms"
  policy_dir=/etc/chromium/policies/managed
  check "the unit is plugged in as $first_product" sh -c "sh '$gadget' product '$first_product' && sh '$gadget' wait-present 10"
  node=$(sh "$gadget" hidraw)
  # Chromium opens the hidraw node itself: as root here, so mode 0600 will do.
  check "Chromium (uid $(id -u)) may read and write the unit's $node" sh -c "ls -l '$node' && test -r '$node' && test -w '$node'"
  if [ -d /etc/chromium ]; then
    cp -a /etc/chromium "$work/etc-chromium"
    mount -t tmpfs chromium-policies /etc/chromium && cp -a "$work/etc-chromium/." /etc/chromium/
  fi
  # The guest has no network card; the page's server and Chromium meet on
  # the loopback interface, which nothing else brings up here.
  check "the loopback interface is up" ip link set lo up
  check "Chromium's managed policy folder is writable in the guest" sh -c "mkdir -p '$policy_dir' && test -w '$policy_dir'"
  # shellcheck disable=SC2086  # options without blanks, one argument each (sh has no arrays)
  if start_unit 0 "$work/web.txt" $unit_options; then
    # shellcheck disable=SC2086  # the steps, one argument each
    check "the web updater in Chromium: $(echo "$steps" | sed 's/ /, /g')" \
      logged "$work/web-check.log" node "$here/web/webcheck.mjs" --webdir "$webdir" --policy-dir "$policy_dir" \
        --chromium "$chromium" --expect-product "$first_product" --expect-firmware "$older_date_time" $steps
    [ "$late_ms" -eq 0 ] || check "the unit answered the page's identification $late_ms ms late" answered_late "$work/web.txt"
    check "the unit saw $complete whole transfer(s), byte for byte, and $((transfers - complete)) cut short" stop_unit 0
  else
    check "the unit answers on the gadget" false
  fi
  mountpoint -q /etc/chromium && umount /etc/chromium
fi
# --- The Windows programs under Wine, through Wine's HID layer
# (windows/guest-wine.sh; run by the Windows build's test).
if wanted wine; then
  # shellcheck source-path=SCRIPTDIR source=windows/guest-wine.sh
  . "$here/windows/guest-wine.sh"
fi
sh "$gadget" remove

echo "=== timings at USB $speed speed: figures of QEMU's emulated CPU and dummy_hcd, which does not pace"
echo "=== frames like a real bus: they say nothing about the speed of a real unit"
# (Few processes: each one starts slowly in the emulated guest.)
grep -h 'timing' "$work"/*.log 2>/dev/null
grep -H '^transfer' "$work"/*.txt 2>/dev/null | sed 's|^[^:]*/||; s/, sha256 [0-9a-f]*//'
echo "gadget checks at USB $speed speed: $failures failed after $(cut -d' ' -f1 /proc/uptime) s of guest time"
exit "$failures"
