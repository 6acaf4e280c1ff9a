#!/usr/bin/env bash
# onx.sh COMMAND...: COMMAND on a virtual X server of its own, for a Windows
# program that needs a display under Wine (Wine makes no window without one,
# and asks only the programs on a display before the session ends). The
# prefix's server may have started with no display, and would keep the
# program from this one: it is waited for first (see wineonx.sh), so
# WINEPREFIX must name the prefix. The ctest tests that use it run alone
# (RUN_SERIAL).
set -uo pipefail
timeout 30 wineserver -w 2>/dev/null || { wineserver -k 2>/dev/null; timeout 30 wineserver -w 2>/dev/null; }
exec timeout 240 xvfb-run -a -s "-screen 0 1024x768x24" "$@"
