#!/usr/bin/env bash
# The window of the Windows build, under Wine on a virtual X server, against
# the Linux build's on one of its own (tests/window/rxwidgettree.cpp writes
# both descriptions). Fonts differ (Tahoma under Wine, DejaVu Sans on Linux),
# so sizes and fonts are not compared: the same widgets, classes, texts,
# visibility and enabled states must show, and in each build every label and
# button must show its whole text (fits=1).
#
#   tests/windows/widgettree.sh BUILD_WINDOWS_DIR LINUX_BUILD_DIR
set -uo pipefail
out=$(cd "$1" && pwd) linux=$(cd "$2" && pwd)
windows_tree=$out/tests/windows/rxwidgettree.exe
linux_tree=$linux/tests/window/rxwidgettree
export WINEPREFIX=${WINEPREFIX:-$out/wine} WINEDEBUG=-all
# A desktop's platform, theme, style or scaling is not the build's.
unset QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
  QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI XDG_CURRENT_DESKTOP DESKTOP_SESSION
# shellcheck source-path=SCRIPTDIR source=wineonx.sh
. "$(dirname "$0")/wineonx.sh"
work=$out/widgettree
rm -rf "$work"
mkdir -p "$work"
failures=0
check() {
  if [ "$2" -eq 0 ]; then echo "PASS widgettree: $1"; else echo "FAIL widgettree: $1"; failures=$((failures + 1)); fi
}
on_x() {
  timeout 180 xvfb-run -a -s "-screen 0 1024x768x24" "$@"
}

# What both builds must agree on, one line per widget or layout: the
# indentation, name and class, the states and the texts.
essentials() {
  perl -ne 'chomp; my ($head) = /^( *\S+ \S+)/ or next; my @kept = ($head);
    while (/ ((?:visible|enabled|checkable|checked)=\d|(?:text|title|shortcut)="(?:[^"\\]|\\.)*")/g) { push @kept, $1 }
    print join(" ", @kept), "\n"' "$1"
}

# Writes BASE.txt (the description without the Qt line); 0 if the program
# ran and wrote one.
describe() {
  local base=$1 code
  shift
  "$@" >"$base.out" 2>"$base.err"
  code=$?
  # A run that printed nothing at all, not even its Qt line or an error, was
  # never started (seen once under Wine with two test runs at once, exit 1):
  # said, and run once more. A program that ran and failed is not retried.
  if [ "$code" -ne 0 ] && [ ! -s "$base.out" ] && ! grep -qv 'setlocale' "$base.err"; then
    echo "    note: exit $code with no output at all; running it once more"
    "$@" >"$base.out" 2>"$base.err"
    code=$?
  fi
  tr -d '\r' <"$base.out" >"$base.all"
  if [ "$code" -ne 0 ] || ! head -1 "$base.all" | grep -q '^qt '; then
    echo "    exit $code; standard error:"
    grep -v 'setlocale' "$base.err" | tail -5 | sed 's/^/    /'
    return 1
  fi
  tail -n +2 "$base.all" >"$base.txt"
  [ -s "$base.txt" ]
}

if [ ! -x "$linux_tree" ]; then
  check "$linux_tree is built" 1
  exit 1
fi

for locale in en_US.UTF-8 zh_CN.UTF-8; do
  for scenario in idle --unit "--unit --update" "--unit --about"; do
    args=()
    [ "$scenario" = idle ] || read -ra args <<<"$scenario"
    name="${locale%%.*} $scenario"
    base=$work/$(tr ' -' '_' <<<"${locale%%.*}$scenario" | tr -s _)
    LANG=$locale LC_ALL=$locale LANGUAGE='' describe "$base-windows" wine_on_x "$windows_tree" "${args[@]}"
    check "$name: rxwidgettree.exe describes the window" $?
    LANG=$locale LC_ALL=$locale LANGUAGE='' QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none \
      describe "$base-linux" on_x "$linux_tree" "${args[@]}"
    check "$name: the Linux rxwidgettree describes the window" $?
    if [ ! -s "$base-windows.txt" ] || [ ! -s "$base-linux.txt" ]; then continue; fi

    essentials "$base-windows.txt" >"$base-windows.essentials"
    essentials "$base-linux.txt" >"$base-linux.essentials"
    diff -u "$base-linux.essentials" "$base-windows.essentials" >"$base.diff"
    check "$name: same widgets, texts and states in both builds" $?
    if [ -s "$base.diff" ]; then head -40 "$base.diff"; fi

    for build in windows linux; do
      # A description without any fits= would pass the next check by saying nothing.
      grep -q ' fits=1' "$base-$build.txt"
      check "$name: $build build tells whether texts fit" $?
      ! grep ' fits=0' "$base-$build.txt" | sed -E 's/^ */    cut off: /'
      check "$name: $build build shows every text whole" $?
    done
  done
done
[ $failures -eq 0 ]
