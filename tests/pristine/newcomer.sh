#!/usr/bin/env bash
# What a newcomer does first on a new machine, from a fresh clone, step by
# step; run in a pristine Debian root (tests/pristine/root.sh) by the
# pristine suites of scripts/test. Each step is a check of its own, with its
# output and a PASS or FAIL line; the last line counts them (with the tests
# of the plain and package suites when they run) in the form scripts/test
# reads: "NAME: N tests passed, M failed".
#
#   prepare   scripts/build-windows --prepare: the Windows build's packages
#             and deb-src entries, from a machine that has none
#   demo      scripts/run --demo without a display: the set-up from nothing,
#             then one update in each language, ending "Updated successfully"
#   suites    RX_TEST_SUITES="plain package" scripts/test: the plain suite on
#             the tree the demo built, and the package built, tested by
#             autopkgtest and over the real USB stack, and purged
#
# Usage: tests/pristine/newcomer.sh NAME STEP...
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top" || exit 1
name=${1:?usage: newcomer.sh NAME STEP...}
shift

passed=0 failed=0
pass() { echo "PASS: $name: $*"; passed=$((passed + 1)); }
flunk() { echo "FAIL: $name: $*"; failed=$((failed + 1)); }
log=$(mktemp -d /var/tmp/newcomer-XXXXXX)

step_prepare() {
  local started=$SECONDS
  if scripts/build-windows --prepare; then
    pass "scripts/build-windows --prepare ($((SECONDS - started)) s)"
  else
    flunk "scripts/build-windows --prepare exited with $? ($((SECONDS - started)) s)"
  fi
}

step_demo() {
  local started=$SECONDS status
  env -u DISPLAY scripts/run --demo 2>&1 | tee "$log/demo.log"
  status=${PIPESTATUS[0]}
  # One update in each language, the English one ending as the unit's
  # window says it in English.
  if [ "$status" -eq 0 ] && grep -qx 'status: Updated successfully' "$log/demo.log"; then
    pass "scripts/run --demo without a display: \"Updated successfully\" ($((SECONDS - started)) s)"
  else
    flunk "scripts/run --demo exited with $status; its status lines: $(grep '^status: ' "$log/demo.log" | tr '\n' ' ')"
  fi
}

# The counts of the suites' summary rows ("plain   passed   42   0 ...").
# A failed run whose rows count no failure (none printed) is one failure.
step_suites() {
  local started=$SECONDS status suite result p f rows_failed=0
  RX_TEST_SUITES="plain package" bash scripts/test 2>&1 | tee "$log/suites.log"
  status=${PIPESTATUS[0]}
  while read -r suite result p f _; do
    if ! [[ $p =~ ^[0-9]+$ && $f =~ ^[0-9]+$ ]]; then p=0 f=1; fi
    passed=$((passed + p)); failed=$((failed + f)); rows_failed=$((rows_failed + f))
    echo "$name: the $suite suite $result: $p passed, $f failed"
  done < <(sed -n '/^==== test: summary/,/^figures:/p' "$log/suites.log" | grep -E '^(plain|package) ')
  if [ "$status" -ne 0 ] && [ "$rows_failed" -eq 0 ]; then
    flunk "RX_TEST_SUITES=\"plain package\" scripts/test exited with $status ($((SECONDS - started)) s)"
  fi
}

for step in "$@"; do
  echo "==== $name: $step ($(date +%H:%M:%S))"
  case $step in
    prepare) step_prepare ;;
    demo) step_demo ;;
    suites) step_suites ;;
    *) flunk "unknown step $step" ;;
  esac
done
rm -rf "$log"
echo "$name: $passed tests passed, $failed failed"
[ "$failed" -eq 0 ]
