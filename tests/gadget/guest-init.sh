#!/bin/busybox sh
# /init of the QEMU guest: loads the modules for 9p and the USB gadget, mounts
# the host's root (read-only) with fresh proc, sysfs, devtmpfs, configfs and
# writable tmpfs folders inside it, runs the test script there and hands its
# exit status to the host through the isa-debug-exit port (0xf4).
/bin/busybox --install -s /bin
export PATH=/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

report() {
  # QEMU exits with (value << 1) | 1, so 0 arrives as 1 and anything else as odd > 1.
  value=$1
  [ "$value" -gt 255 ] && value=255
  printf "$(printf '\\%03o' "$value")" | dd of=/dev/port bs=1 seek=244 count=1 conv=notrunc 2>/dev/null
  # Only reached when the port is missing: a plain power-off means "no verdict".
  poweroff -f
}

kernel=$(uname -r)
# /etc/modules lists the module files with every dependency before its user.
while read -r path; do
  if ! insmod "/lib/modules/$kernel/$path"; then
    echo "guest: FAIL: cannot load module $path"
    report 100
  fi
done </etc/modules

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

# Writable scratch space: a tmpfs over each of these folders, except those
# that hold a path the test needs (a work tree may well live under /tmp).
rx_vars=$(env | grep '^RX_' | tr '\n' ' ')
writable=""
for dir in /run /tmp /var/tmp /mnt; do
  [ -d "/host$dir" ] || continue
  shadows=no
  for value in $(env | grep '^RX_' | cut -d= -f2-); do
    case "$value/" in "$dir"/*) shadows=yes ;; esac
  done
  [ "$shadows" = no ] || continue
  mount -t tmpfs scratch "/host$dir"
  [ -n "$writable" ] || writable=$dir
done
if [ -z "$writable" ]; then
  echo "guest: FAIL: no folder for writable scratch space"
  report 102
fi
mkdir -p "/host$writable/home" "/host$writable/tmp" "/host$writable/xdg"
chmod 0700 "/host$writable/xdg"

# Only the RX_ variables from the kernel command line go on to the test.
# shellcheck disable=SC2086
chroot /host /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
  HOME="$writable/home" TMPDIR="$writable/tmp" XDG_RUNTIME_DIR="$writable/xdg" \
  LANG=C.UTF-8 LC_ALL=C.UTF-8 $rx_vars \
  /bin/sh "$RX_GUEST_SCRIPT"
rc=$?
echo "guest: test script exited with $rc"
report "$rc"
