# shellcheck shell=bash
# Sourced by the scripts that show a Windows program on a virtual X server.
#
# A Wine prefix's desktop belongs to the display of the process that started
# the prefix's server. A server still alive from a display-less run (the ctest
# checks) or from the previous virtual display would take the next window to a
# display that is gone, and it is never exposed. So each run on X starts once
# the prefix's previous server has ended (stopped after 30 s if it lingers).

# wine_on_x PROGRAM ARGS...: PROGRAM under Wine on a virtual X server of its own.
wine_on_x() {
  # -k only asks the server to go: a program started meanwhile would meet
  # it on its way out.
  timeout 30 wineserver -w 2>/dev/null || { wineserver -k 2>/dev/null; timeout 30 wineserver -w 2>/dev/null; }
  timeout 180 xvfb-run -a -s "-screen 0 1024x768x24" wine "$@"
}
