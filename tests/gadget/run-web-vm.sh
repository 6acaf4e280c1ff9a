#!/usr/bin/env bash
# Host side of the web updater's end-to-end test: says which prerequisite is
# missing before it spends a guest boot, then runs run-vm.sh with the same
# arguments. It reads RX_WEBDIR= and RX_CHROMIUM= among them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
webdir=""
chromium=/usr/bin/chromium
for arg in "$@"; do
  case "$arg" in
    RX_WEBDIR=*) webdir=${arg#RX_WEBDIR=} ;;
    RX_CHROMIUM=*) chromium=${arg#RX_CHROMIUM=} ;;
  esac
done
fail() { echo "run-web-vm: FAIL: $*" >&2; exit 1; }
[ -x "$chromium" ] || fail "no browser at $chromium (Debian package chromium)"
command -v node >/dev/null || fail "node is not installed (Debian package nodejs)"
modules=$(cd "$here/../web" && pwd)/node_modules
[ -f "$modules/playwright-core/package.json" ] \
  || fail "playwright-core is not installed in $modules (scripts/setup, or npm ci in tests/web)"
[ -n "$webdir" ] || fail "RX_WEBDIR= names no page folder"
[ -f "$webdir/index.html" ] || fail "the web updater is not built: no $webdir/index.html"
exec "$here/run-vm.sh" "$@"
