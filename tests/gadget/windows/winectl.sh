#!/bin/bash
# rx330ctl.exe ($RX_WIN_CTL) under Wine, for rxgadgetctlcheck in the QEMU
# guest's wine group: the strings library preloaded where Wine needs it
# ($RX_WINE_PRELOAD, see udevstrings.c), the exit status rx330ctl.exe's. Windows programs end their
# lines in CRLF through a pipe; the check reads LF lines, so the CR before
# each LF goes, line by line as it comes (the check times the lines' arrival).
set -o pipefail
LD_PRELOAD="${RX_WINE_PRELOAD:-}" wine "$RX_WIN_CTL" "$@" | sed -u 's/\r$//'
