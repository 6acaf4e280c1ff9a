#!/bin/bash
# The manual page documents what the program offers: every option and verb of
# `rx330ctl --help`, every exit code, and the udev rule where it is installed.
set -u
program=$1 page=$2
help=$("$program" --help) || { echo "FAIL: $program --help"; exit 1; }
text=$(man -l "$page" 2>/dev/null | col -b) || { echo "FAIL: man cannot format $page"; exit 1; }
failures=0
while read -r option; do
    grep -qF -- "$option" <<<"$text" || { echo "FAIL: $option is not in the manual"; failures=$((failures + 1)); }
done < <(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
for verb in list info images verify update help; do
    grep -qE "^ +$verb" <<<"$text" || { echo "FAIL: verb $verb is not in the manual"; failures=$((failures + 1)); }
done
while read -r code; do
    grep -qE "^ +$code +[a-z]" <<<"$text" || { echo "FAIL: exit code $code is not in the manual"; failures=$((failures + 1)); }
done < <(sed -n 's/^  \([0-9]\)  .*/\1/p' <<<"$help")
for section in EXAMPLES JSON "EXIT STATUS" "UPDATE MODE" "BENCH LOOP"; do
    grep -q "^$section" <<<"$text" || { echo "FAIL: no section $section"; failures=$((failures + 1)); }
done
grep -qF /usr/lib/udev/rules.d/70-rx330-updater.rules <<<"$text" || { echo "FAIL: the installed udev rule"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "manual: every option, verb and exit code of --help is documented"
exit $failures
