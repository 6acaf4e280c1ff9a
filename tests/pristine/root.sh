#!/usr/bin/env bash
# Runs one command in a pristine Debian root, as on a newcomer's new machine:
# a minimal system made by mmdebstrap with the release's stock apt sources and
# nothing else installed (no deb-src entries, no caches, no build tools), a
# fresh clone of a git tree in /root/src, and the command run there as root
# with CI=true and an environment of its own. The root is removed afterwards,
# also when the run is interrupted: everything in it runs in a PID and mount
# namespace of its own, so that its processes and mounts end with it.
#
# The root trusts what this machine trusts beyond Debian's own certificates
# (the ones in /usr/local/share/ca-certificates: a TLS proxy's, which the npm
# registry is reached through), and the .deb files it downloads are kept
# between runs in CACHE/RELEASE (the archive's files, hard-linked in and out;
# several roots may share it at once). Nothing else of this machine goes in.
#
# Usage: tests/pristine/root.sh --release bookworm|trixie --tree GIT_TREE
#            --cache DIR [--keep] -- COMMAND...
# Needs root (scripts/test runs it through sudo when it is not) and
# mmdebstrap. The root lives under RX_PRISTINE_DIR, else /var/tmp (the tests
# in the root mount over /tmp).
set -euo pipefail
self=$(realpath "$0")

say() { echo "pristine: $*"; }

# ---- Inside the namespaces (PID 1 of the new PID namespace).
if [ "${1:-}" = --inside ]; then
  release=$2 root=$3 tree=$4 debs=$5
  shift 5
  # Every mount below is in this mount namespace only, and goes with it.
  mount --make-rprivate /
  sources=("deb http://deb.debian.org/debian $release main"
           "deb http://deb.debian.org/debian $release-updates main"
           "deb http://deb.debian.org/debian-security $release-security main")
  # The .deb files of earlier runs, lent to apt (mmdebstrap's own downloads
  # included: they stay, and go back to the cache at the end).
  hooks=(--setup-hook="mkdir -p \"\$1/var/cache/apt/archives\" && { cp -al '$debs/.' \"\$1/var/cache/apt/archives/\" 2>/dev/null || cp -a '$debs/.' \"\$1/var/cache/apt/archives/\"; }")
  say "making a minimal Debian $release in $root"
  started=$(date +%s)
  # git to clone the tree, as a newcomer has it; ca-certificates as every
  # installed Debian has them.
  mmdebstrap --quiet --variant=apt --include=ca-certificates,git \
    --skip=download/empty --skip=essential/unlink --skip=cleanup/apt/cache \
    "${hooks[@]}" "$release" "$root" "${sources[@]}" >/dev/null
  say "made in $(( $(date +%s) - started )) s"
  # Debian 12's installer writes the one-line form in /etc/apt/sources.list,
  # as mmdebstrap does; Debian 13's images the deb822 form.
  if [ "$release" = trixie ]; then
    rm -f "$root/etc/apt/sources.list"
    cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie trixie-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  mount --bind /proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  mount -t tmpfs tmpfs "$root/dev/shm"
  mount -t tmpfs tmpfs "$root/run"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    chroot "$root" update-ca-certificates >/dev/null 2>&1 \
      || { say "update-ca-certificates failed in the root"; exit 1; }
  fi
  git clone -q "$tree" "$root/root/src"
  say "running in Debian $release: $*"
  # The environment of a fresh login as root, with CI=true as CI runs
  # scripts/test; no LANG, no TERM, no display.
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI=true \
    NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
    bash -c 'cd /root/src && exec "$@"' _ "$@" </dev/null
  exit $?
fi

release="" tree="" cache="" keep=false
while [ $# -gt 0 ]; do
  case $1 in
    --release) release=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    --) shift; break ;;
    *) echo "pristine: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
case $release in
  bookworm|trixie) ;;
  *) echo "pristine: --release is bookworm or trixie" >&2; exit 2 ;;
esac
if [ -z "$tree" ] || [ -z "$cache" ] || [ $# -eq 0 ]; then
  echo "usage: tests/pristine/root.sh --release R --tree GIT_TREE --cache DIR [--keep] -- COMMAND..." >&2
  exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "pristine: needs root" >&2; exit 2; }
command -v mmdebstrap >/dev/null || { echo "pristine: mmdebstrap is missing (scripts/packages.txt)" >&2; exit 2; }
tree=$(git -C "$tree" rev-parse --show-toplevel)

debs=$cache/$release
mkdir -p "$debs"
root=$(mktemp -d "${RX_PRISTINE_DIR:-/var/tmp}/rx330-pristine-$release-XXXXXX")
child=
cleanup() {
  local status=$?
  # Not cut short by a second signal (scripts/test's and suites.sh's may
  # both come).
  trap '' TERM INT HUP
  trap - EXIT
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  # What apt downloaded goes to the cache, owned by the cache's owner.
  if [ -d "$root/var/cache/apt/archives" ]; then
    local owner new=0 deb
    owner=$(stat -c %u:%g "$cache")
    for deb in "$root"/var/cache/apt/archives/*.deb; do
      if [ ! -f "$deb" ] || [ -e "$debs/${deb##*/}" ]; then continue; fi
      { ln "$deb" "$debs/" 2>/dev/null || cp "$deb" "$debs/"; } && chown "$owner" "$debs/${deb##*/}" && new=$((new + 1))
    done
    say "$new new .deb files kept in $debs"
  fi
  if $keep; then
    say "kept $root"
  else
    rm -rf --one-file-system "$root"
    say "removed $root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# unshare's child, PID 1 of the new namespace, is killed when unshare ends;
# the kernel then ends every other process of the namespace.
unshare --mount --pid --fork --kill-child=SIGKILL --mount-proc \
  bash "$self" --inside "$release" "$root" "$tree" "$debs" "$@" &
child=$!
wait "$child"
