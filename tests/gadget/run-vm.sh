#!/usr/bin/env bash
# Boots Debian's own kernel in a QEMU guest whose dummy_hcd connects a USB HID
# gadget (the emulated unit) to the guest's USB host, and runs a test script
# there against the real kernel HID stack and the system's hidapi-hidraw.
# The guest sees the host's root read-only over 9p, so the programs built here
# run unchanged inside it. The guest's verdict becomes this script's exit
# status through QEMU's isa-debug-exit device.
#
# Usage: run-vm.sh --cache DIR --guest-script FILE [--timeout SECONDS]
#                  [--memory MB] [--console FILE] [NAME=VALUE ...]
# Every NAME=VALUE (no blanks) reaches the guest script as an environment
# variable. Everything fetched or built (kernel package, modules, init image)
# is kept under the cache folder and reused by later runs.
# For finding where a guest stops (both off unless set):
#   RX_VM_MONITOR=SOCKET  QEMU's monitor on that Unix socket (for example
#                         `info registers -a`, `info lapic 1`, `info virtio`)
#   RX_VM_WATCH=SECONDS   the guest prints, that often, each process's state
#                         and wait channel, and the kernel stack of each one
#                         in uninterruptible sleep ("watch:" lines)
set -euo pipefail

cache=""
guest_script=""
timeout_s=540
memory_mb=1024
console_log=""
guest_env=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --guest-script) guest_script=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --memory) memory_mb=$2; shift 2 ;;
    --console) console_log=$2; shift 2 ;;
    *=*) guest_env+=("$1"); shift ;;
    *) echo "run-vm: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ -z "$cache" ] || [ -z "$guest_script" ]; then echo "run-vm: --cache and --guest-script are required" >&2; exit 2; fi
here=$(cd "$(dirname "$0")" && pwd)
guest_script=$(realpath "$guest_script")
mkdir -p "$cache"
cache=$(realpath "$cache")

fail() { echo "run-vm: FAIL: $*" >&2; exit 1; }
note() { echo "run-vm: $*"; }

# Modules the guest loads, in order; their dependencies come from modules.dep.
guest_modules="virtio_pci 9pnet_virtio 9p configfs dummy_hcd libcomposite usb_f_hid usbhid hid_generic"

qemu=$(command -v qemu-system-x86_64 || true)
[ -n "$qemu" ] || fail "qemu-system-x86_64 is not installed (Debian package qemu-system-x86; scripts/setup installs it)"
busybox=""
for candidate in /bin/busybox /usr/bin/busybox; do
  if [ -x "$candidate" ] && ! ldd "$candidate" >/dev/null 2>&1; then busybox=$candidate; break; fi
done
[ -n "$busybox" ] || fail "no statically linked busybox (Debian package busybox-static; scripts/setup installs it)"

# --- The kernel: the package that linux-image-amd64 depends on, never installed.
kernel_pkg_name() {
  { apt-cache depends linux-image-amd64 2>/dev/null || true; } | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}
cached_kernel() { # the newest kernel already prepared here
  for dir in "$cache"/linux-image-*-amd64; do
    [ -f "$dir/ready" ] && echo "${dir##*/}"
  done | sort -V | tail -n 1 || true
}
have_kernel() { # prepared, or its package already downloaded
  [ -f "$cache/$1/ready" ] || ls "$cache/$1"_*.deb >/dev/null 2>&1
}
download_kernel() {
  note "downloading $1 from Debian's archive (about 70 MB, once)"
  (cd "$cache" && timeout 300 apt-get download "$1" >"$cache/download.log" 2>&1)
}
refresh_lists() {
  [ "$(id -u)" -eq 0 ] || return 1
  note "refreshing the package lists (apt-get update)"
  timeout 300 apt-get update -qq >/dev/null 2>&1
}

kernel_pkg=$(kernel_pkg_name)
if [ -z "$kernel_pkg" ] && refresh_lists; then
  kernel_pkg=$(kernel_pkg_name)
fi
if [ -n "$kernel_pkg" ] && ! have_kernel "$kernel_pkg" && ! download_kernel "$kernel_pkg"; then
  # Stale lists may name a kernel that the archive no longer has.
  if refresh_lists; then
    kernel_pkg=$(kernel_pkg_name)
    [ -z "$kernel_pkg" ] || have_kernel "$kernel_pkg" || download_kernel "$kernel_pkg" || kernel_pkg=""
  else
    kernel_pkg=""
  fi
  [ -n "$kernel_pkg" ] || cat "$cache/download.log" >&2 2>/dev/null || true
fi
if [ -z "$kernel_pkg" ]; then
  kernel_pkg=$(cached_kernel)
  [ -n "$kernel_pkg" ] || fail "cannot get the kernel package that linux-image-amd64 depends on from Debian's archive (apt-cache depends linux-image-amd64, apt-get download), and none is prepared in $cache"
  note "the archive cannot be reached; using the prepared $kernel_pkg"
fi
kernel_version=${kernel_pkg#linux-image-}
kdir="$cache/$kernel_pkg"
if [ ! -f "$kdir/ready" ]; then
  rm -rf "$kdir"
  mkdir -p "$kdir"
  debs=("$cache/$kernel_pkg"_*.deb)
  deb=${debs[0]}
  note "unpacking $(basename "$deb")"
  unpacked="$kdir/unpacked"
  mkdir -p "$unpacked"
  dpkg-deb -x "$deb" "$unpacked" || fail "dpkg-deb -x $deb failed"
  # Debian 12's kernel keeps its modules in lib/modules, Debian 13's in
  # usr/lib/modules, compressed (.ko.xz).
  modbase=""
  for base in "$unpacked" "$unpacked/usr"; do
    [ -d "$base/lib/modules/$kernel_version" ] && { modbase=$base; break; }
  done
  [ -n "$modbase" ] || fail "$deb holds no lib/modules/$kernel_version nor usr/lib/modules/$kernel_version"
  moddir="$modbase/lib/modules/$kernel_version"
  "$busybox" depmod -b "$modbase" "$kernel_version" || fail "busybox depmod failed"

  # The closure of the wanted modules over modules.dep; built-in ones need nothing.
  : >"$kdir/modules.order"
  declare -A seen=()
  add_module() {
    local name=${1//-/_} line path deps dep
    line=$(awk -v n="$name" -F: '{ p=$1; sub(/.*\//, "", p); sub(/\.ko(\.[a-z]+)?$/, "", p); gsub(/-/, "_", p); if (p == n) { print; exit } }' "$moddir/modules.dep")
    if [ -z "$line" ]; then
      grep -q "/${name}.ko" "$moddir/modules.builtin" 2>/dev/null || grep -q "/${1}.ko" "$moddir/modules.builtin" 2>/dev/null \
        || fail "module $1 is neither a module nor built into $kernel_pkg"
      return 0
    fi
    path=${line%%:*}
    [ -z "${seen[$path]:-}" ] || return 0
    seen[$path]=1
    deps=${line#*:}
    for dep in $deps; do
      dep=${dep##*/}; dep=${dep%%.ko*}
      add_module "$dep"
    done
    echo "$path" >>"$kdir/modules.order"
  }
  for m in $guest_modules; do add_module "$m"; done
  # The guest's modules uncompressed: its insmod then needs no decompressor.
  mkdir -p "$kdir/modules/lib/modules/$kernel_version"
  while read -r path; do
    dest=$kdir/modules/lib/modules/$kernel_version/${path%.xz}
    mkdir -p "$(dirname "$dest")"
    case $path in
      *.ko) cp "$moddir/$path" "$dest" ;;
      *.ko.xz) xz -dc "$moddir/$path" >"$dest" || fail "xz -d $path failed (Debian package xz-utils; scripts/setup installs it)" ;;
      *) fail "module $path is neither .ko nor .ko.xz" ;;
    esac
  done <"$kdir/modules.order"
  sed -i 's/\.ko\.xz$/.ko/' "$kdir/modules.order"
  cp "$moddir/modules.builtin" "$moddir/modules.order" "$kdir/modules/lib/modules/$kernel_version/" 2>/dev/null || true
  "$busybox" depmod -b "$kdir/modules" "$kernel_version" || fail "busybox depmod on the guest's modules failed"

  # The uncompressed kernel boots faster under emulation: take the XZ stream
  # out of vmlinuz (PVH lets QEMU start the ELF directly); keep vmlinuz else.
  vmlinuz="$unpacked/boot/vmlinuz-$kernel_version"
  [ -f "$vmlinuz" ] || fail "$deb holds no boot/vmlinuz-$kernel_version"
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1 || true)
  # (xz stops reading at the end of its stream, so it does not read a pipe.)
  if [ -n "$offset" ] && xz -dc --single-stream >"$kdir/vmlinux" 2>/dev/null < <(tail -c +"$((offset + 1))" "$vmlinuz") \
     && [ "$(head -c 4 "$kdir/vmlinux" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    note "using the uncompressed kernel"
  else
    rm -f "$kdir/vmlinux"
    cp "$vmlinuz" "$kdir/vmlinux"
    note "using the compressed kernel"
  fi
  rm -rf "$unpacked"
  echo "$kernel_version" >"$kdir/ready"
fi

# --- The init image: busybox, the modules and /init; rebuilt every run (cheap).
initdir="$cache/initramfs"
rm -rf "$initdir"
mkdir -p "$initdir"/{bin,dev,proc,sys,host,etc}
cp "$busybox" "$initdir/bin/busybox"
cp -a "$kdir/modules/lib" "$initdir/"
cp "$kdir/modules.order" "$initdir/etc/modules"
cp "$here/guest-init.sh" "$initdir/init"
chmod 755 "$initdir/init"
(cd "$initdir" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$cache/initramfs.cpio"

# --- One boot for all the checks.
for kv in "${guest_env[@]}"; do
  case "$kv" in *[[:space:]]*) fail "guest variable '$kv' holds a blank" ;; esac
done
monitor=none
[ -z "${RX_VM_MONITOR:-}" ] || monitor="unix:$RX_VM_MONITOR,server,nowait"
case "${RX_VM_WATCH:-}" in
  "") ;;
  *[!0-9]* | 0) fail "RX_VM_WATCH is a number of seconds" ;;
  *) guest_env+=("guest_watch=$RX_VM_WATCH") ;;
esac
log=${console_log:-$cache/console.log}
note "booting $kernel_pkg under QEMU (tcg), timeout ${timeout_s}s; console in $log"
start_s=$(date +%s.%N)
set +e
timeout --foreground -k 5 "$timeout_s" "$qemu" \
  -accel tcg -cpu max -m "$memory_mb" -smp 2 \
  -nographic -no-reboot -nic none -monitor "$monitor" -serial stdio \
  -kernel "$kdir/vmlinux" -initrd "$cache/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3 RX_GUEST_SCRIPT=$guest_script ${guest_env[*]}" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  </dev/null 2>&1 | tr -d '\r' | sed -u 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g' | tee "$log"
status=${PIPESTATUS[0]}
set -e
end_s=$(date +%s.%N)
note "guest ran for $(awk -v a="$start_s" -v b="$end_s" 'BEGIN { printf "%.1f", b - a }') s"

case "$status" in
  1) note "PASS: the guest reported success"; exit 0 ;;
  124|137) fail "the guest did not finish within ${timeout_s}s" ;;
  0) fail "the guest powered off without a verdict (see $log)" ;;
  *)
    if [ $((status & 1)) -eq 1 ]; then
      fail "the guest reported failure (code $(((status - 1) / 2)))"
    fi
    fail "QEMU exited with status $status (see $log)" ;;
esac
