#!/bin/busybox sh
# shellcheck shell=dash  # busybox's ash: dash is the nearest shell shellcheck knows
# /init of the QEMU guest: loads the modules for 9p and the USB gadget, mounts
# the host's root (read-only) with fresh proc, sysfs, devtmpfs, configfs and
# writable tmpfs folders inside it, runs the test script there once per USB
# speed under test (dummy_hcd reloaded in between) and hands the sum of its
# exit statuses to the host through the isa-debug-exit port (0xf4).
/bin/busybox --install -s /bin
export PATH=/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

report() {
  # QEMU exits with (value << 1) | 1, so 0 arrives as 1 and anything else as odd > 1.
  value=$1
  [ "$value" -gt 255 ] && value=255
  # shellcheck disable=SC2059  # the format is the byte to send, an octal escape
  printf "$(printf '\\%03o' "$value")" | dd of=/dev/port bs=1 seek=244 count=1 conv=notrunc 2>/dev/null
  # Only reached when the port is missing: a plain power-off means "no verdict".
  poweroff -f
}

kernel=$(uname -r)
# /etc/modules lists the module files with every dependency before its user.
# dummy_hcd is loaded later, once per USB speed under test.
dummy_hcd=""
while read -r path; do
  case "$path" in */dummy_hcd.ko*) dummy_hcd=/lib/modules/$kernel/$path; continue ;; esac
  if ! insmod "/lib/modules/$kernel/$path"; then
    echo "guest: FAIL: cannot load module $path"
    report 100
  fi
done </etc/modules
[ -n "$dummy_hcd" ] || { echo "guest: FAIL: dummy_hcd is not among the modules"; report 100; }

if ! mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /host; then
  echo "guest: FAIL: cannot mount the host's root"
  report 101
fi
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t configfs configfs /host/sys/kernel/config
mount -t devtmpfs devtmpfs /host/dev
mkdir -p /host/dev/shm /host/dev/pts
mount -t tmpfs shm /host/dev/shm

# With guest_watch=SECONDS (run-vm.sh's RX_VM_WATCH): every process's state
# and wait channel that often, and the kernel stack of each one in
# uninterruptible sleep. Only /proc files that take no lock of the process's
# memory are read (its cmdline would, and wait behind a stuck page fault);
# kernel threads have no exe link.
if [ -n "${guest_watch:-}" ]; then
  while sleep "$guest_watch"; do
    echo "watch: at $(cut -d' ' -f1 /proc/uptime) s"
    for p in /proc/[0-9]*; do
      [ -n "$(readlink "$p/exe" 2>/dev/null)" ] || continue
      state=$(sed 's/.*) \([A-Z]\).*/\1/' "$p/stat" 2>/dev/null)
      echo "watch: $state ${p#/proc/} $(cat "$p/comm" 2>/dev/null) $(cat "$p/wchan" 2>/dev/null)"
      [ "$state" != D ] || sed 's/^/watch:     /' "$p/stack" 2>/dev/null
    done
  done &
fi

# Writable scratch space: a tmpfs over each of these folders. The paths the
# test needs that lie in one of them (a work tree may well live under /tmp)
# are bound back in from the host's folder, read-only as the rest of it:
# each top folder under it that an RX_ variable names.
rx_vars=$(env | grep '^RX_' | tr '\n' ' ')
writable=""
for dir in /run /tmp /var/tmp /mnt; do
  [ -d "/host$dir" ] || continue
  kept="" whole=no
  for value in $(env | grep '^RX_' | cut -d= -f2-); do
    case "$value" in "$dir" | "$dir"/) whole=yes ;; esac
    case "$value/" in
      "$dir"/*)
        top=${value#"$dir"/}
        top=$dir/${top%%/*}
        case " $kept " in *" $top "*) ;; *) kept="$kept $top" ;; esac
        ;;
    esac
  done
  [ "$whole" = no ] || continue # the folder itself is the test's: left as it is
  if [ -n "$kept" ]; then
    mkdir -p "/hostdirs$dir"
    mount -o bind "/host$dir" "/hostdirs$dir" || { echo "guest: FAIL: cannot keep the host's $dir"; report 102; }
  fi
  mount -t tmpfs scratch "/host$dir"
  for top in $kept; do
    if [ -d "/hostdirs$top" ]; then mkdir -p "/host$top"; else touch "/host$top"; fi
    if ! mount -o bind "/hostdirs$top" "/host$top"; then
      echo "guest: FAIL: cannot bind the host's $top into the guest's $dir"
      report 102
    fi
  done
  [ -n "$writable" ] || writable=$dir
done
if [ -z "$writable" ]; then
  echo "guest: FAIL: no folder for writable scratch space"
  report 102
fi
mkdir -p "/host$writable/home" "/host$writable/tmp" "/host$writable/xdg"
chmod 0700 "/host$writable/xdg"

# Takes every gadget apart, whatever the test script left behind, so that
# dummy_hcd can be unloaded and the next run starts from nothing.
remove_gadgets() {
  for g in /host/sys/kernel/config/usb_gadget/*; do
    [ -d "$g" ] || continue
    echo "" >"$g/UDC" 2>/dev/null
    for link in "$g"/configs/*/*; do [ -L "$link" ] && rm -f "$link"; done
    rmdir "$g"/configs/*/strings/* "$g"/configs/* "$g"/functions/* "$g"/strings/* "$g" 2>/dev/null
  done
}

# The checks run once per USB speed of the dummy controllers (RX_USB_SPEEDS:
# high and/or full, comma-separated; default both), with RX_UDC_COUNT of them
# (default 2), dummy_hcd reloaded in between; the failures of all runs add up.
failures=0
for speed in $(echo "${RX_USB_SPEEDS:-high,full}" | tr , " "); do
  case "$speed" in
    high) high_speed=1 ;;
    full) high_speed=0 ;;
    *) echo "guest: FAIL: unknown USB speed '$speed'"; report 103 ;;
  esac
  if ! insmod "$dummy_hcd" num="${RX_UDC_COUNT:-2}" is_high_speed="$high_speed"; then
    echo "guest: FAIL: cannot load dummy_hcd num=${RX_UDC_COUNT:-2} is_high_speed=$high_speed"
    report 100
  fi
  echo "guest: === USB $speed speed, ${RX_UDC_COUNT:-2} dummy controller(s)"
  # Only the RX_ variables from the kernel command line go on to the test.
  # shellcheck disable=SC2086  # $rx_vars holds NAME=VALUE words without blanks, one argument each
  chroot /host /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    HOME="$writable/home" TMPDIR="$writable/tmp" XDG_RUNTIME_DIR="$writable/xdg" \
    LANG=C.UTF-8 LC_ALL=C.UTF-8 $rx_vars RX_USB_SPEED="$speed" \
    /bin/sh "$RX_GUEST_SCRIPT"
  rc=$?
  echo "guest: test script at $speed speed exited with $rc"
  failures=$((failures + rc))
  remove_gadgets
  if ! rmmod dummy_hcd; then
    echo "guest: FAIL: cannot unload dummy_hcd"
    report 104
  fi
done
report "$failures"
