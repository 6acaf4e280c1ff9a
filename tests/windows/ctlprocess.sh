#!/usr/bin/env bash
# rx330ctl-demo.exe, the Windows build, as its users meet it, under Wine:
# one scenario per run, each a few checks; prints PASS or FAIL per check and
# exits non-zero when one failed.
#
#   tests/windows/ctlprocess.sh SCENARIO PROGRAM FIRMWARE_DIR WORK_DIR [EMULATOR...]
#
# EMULATOR is how to run a Windows program (default: wine). WINEPREFIX and
# WINEDEBUG come from the environment (scripts/build-windows sets them).
# Wine turns a SIGINT sent to the program's process into the console's
# CTRL_C_EVENT, which is how Ctrl-C is sent here.
#
# The console-* scenarios run the program in a console, as from cmd.exe:
# consoleprobe.exe ($RX_CONSOLEPROBE, tests/windows/consoleprobe.cpp) starts
# it on a pseudo-terminal, where Wine gives it a console of its own, reads
# that console's mode and code page while it runs and after, and sends it
# the console's events.
set -uo pipefail

scenario=$1 program=$2 firmware=$3 work=$4
shift 4
emulator=("$@")
[ ${#emulator[@]} -gt 0 ] || emulator=(wine)
export LC_ALL=C.UTF-8 # Wine converts the arguments from UTF-8
mkdir -p "$work"
work=$(cd "$work" && pwd)/$scenario
rm -rf "$work"
mkdir -p "$work"

failures=0
check() { # check NAME CONDITION-RESULT
  if [ "$2" -eq 0 ]; then echo "PASS $scenario: $1"; else echo "FAIL $scenario: $1"; failures=$((failures + 1)); fi
}
# ctl OUT ERR ARGS...: runs the program, its output without Windows' \r; sets `code`.
ctl() {
  local out=$1 err=$2
  shift 2
  "${emulator[@]}" "$program" "$@" >"$out.raw" 2>"$err.raw"
  code=$?
  tr -d '\r' <"$out.raw" >"$out"
  tr -d '\r' <"$err.raw" >"$err"
}
has() { grep -qF -- "$2" "$1"; }
# probe REPORT PROBE-OPTIONS... -- ARGS...: the program with ARGS under
# consoleprobe.exe in a console; the report without Windows' \r in REPORT.
probe() {
  local report=$1 options=() command
  shift
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  # The probe starts the program by its Windows name (drive Z: is the root).
  command=$(printf '%q ' "${emulator[@]}" "$RX_CONSOLEPROBE" "$report.raw" "${options[@]}" -- "Z:${program//\//\\}" "$@")
  # script ends the session at the end of its input: a FIFO open for reading
  # and writing never ends (the program at the prompt waits for its answer).
  rm -f "$work/terminal-input"
  mkfifo "$work/terminal-input"
  exec 4<>"$work/terminal-input"
  # The terminal is the one meant, whatever the environment says: Wine hands
  # TERM on to the program, which rightly draws no bars for TERM=dumb (as
  # many CI systems and chroots set it); a Windows console has no TERM.
  (cd "$work" && TERM=xterm SHELL=/bin/bash script -qec "$command" /dev/null <&4 >/dev/null 2>&1)
  exec 4>&-
  tr -d '\r' <"$report.raw" >"$report" 2>/dev/null || : >"$report"
}
# field REPORT KEY: a value of the probe's report.
field() { sed -n "s/^$2=//p" "$1" | head -1; }
older='firmware=202001010000' # every built-in image is newer: an update sends it

case $scenario in
list)
  ctl "$work/out" "$work/err" --demo-units "count=2" list
  check "exit 0" $(( code != 0 ))
  has "$work/out" "sim:unit-1"; check "first unit listed" $?
  has "$work/out" "sim:unit-2"; check "second unit listed" $?
  ctl "$work/out" "$work/err" --demo-units "none" list
  check "no unit: exit 3" $(( code != 3 ))
  ;;
images)
  ctl "$work/out" "$work/err" images
  check "exit 0" $(( code != 0 ))
  for image in rx330ah_fm.dfu rx330bh_fm.dfu RX330A-2018_fm_v0109.dfu RX330B-2018_fm_v0109.dfu; do
    has "$work/out" "$image"; check "lists $image" $?
  done
  ;;
verify)
  ctl "$work/out" "$work/err" verify "$firmware/rx330ah_fm.dfu"
  check "a built-in image: exit 0" $(( code != 0 ))
  has "$work/out" "RX330A--2018"; check "names its product" $?
  echo "not an image" >"$work/plain.txt"
  ctl "$work/out" "$work/err" verify "$work/plain.txt"
  check "a text file: exit 5" $(( code != 5 ))
  ;;
update)
  ctl "$work/out" "$work/err" --demo-units "$older" update --yes
  check "exit 0" $(( code != 0 ))
  cat "$work/out" "$work/err" >"$work/both"
  has "$work/both" "sim:unit-1: ok"; check "the verdict ok" $?
  ;;
update-all)
  ctl "$work/out" "$work/err" --demo-units "$older;product=RX330B--2018,$older" update --all --yes
  check "exit 0" $(( code != 0 ))
  cat "$work/out" "$work/err" >"$work/both"
  has "$work/both" "sim:unit-1: ok"; check "first unit ok" $?
  has "$work/both" "sim:unit-2: ok"; check "second unit ok" $?
  ;;
each|interrupt|interrupt-twice|json-live)
  # Runs in the background with its JSON lines into a pipe that this script
  # reads line by line, so each line is seen when the program writes it.
  case $scenario in
  each) args=(--demo-units "$older,plug-in=1500;$older,plug-in=4000" --json update --each --yes) ;;
  *) args=(--demo-units "$older" --json update --yes) ;;
  esac
  mkfifo "$work/lines"
  "${emulator[@]}" "$program" "${args[@]}" >"$work/lines" 2>"$work/err.raw" &
  pid=$!
  exec 3<"$work/lines"
  seen=0 alive_at_first=1 results=0 interrupts=0
  : >"$work/out"
  while IFS= read -r -t 120 line <&3; do
    line=${line%$'\r'}
    printf '%s\n' "$line" >>"$work/out"
    seen=$((seen + 1))
    if [ $seen -eq 1 ]; then kill -0 "$pid" 2>/dev/null; alive_at_first=$?; fi
    case $line in *'"event":"result"'*) results=$((results + 1)) ;; esac
    case $scenario in
    interrupt*)
      # Ctrl-C at the first progress line; once more a moment later.
      if [ $interrupts -eq 0 ] && [[ $line == *'"event":"progress"'* ]]; then
        kill -INT "$pid"; interrupts=1
        if [ "$scenario" = interrupt-twice ]; then sleep 0.3; kill -INT "$pid"; interrupts=2; fi
      fi ;;
    each)
      # Both units updated as they appeared: end the loop with Ctrl-C.
      if [ $results -eq 2 ] && [ $interrupts -eq 0 ]; then kill -INT "$pid"; interrupts=1; fi ;;
    esac
  done
  exec 3<&-
  wait "$pid"; code=$?
  tr -d '\r' <"$work/err.raw" >"$work/err"
  check "the first line arrived while the program ran" $alive_at_first
  python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' "$work/out"
  check "every line is one JSON object" $?
  case $scenario in
  json-live)
    check "exit 0" $(( code != 0 ))
    grep -q '"event":"progress"' "$work/out"; check "progress lines" $?
    tail -1 "$work/out" | grep -q '"code":0,.*"result":"ok"'; check "the result line last, ok" $?
    ;;
  interrupt)
    check "one Ctrl-C lets the transfer finish: exit 0" $(( code != 0 ))
    has "$work/err" "letting the running transfers finish"; check "the notice" $?
    tail -1 "$work/out" | grep -q '"result":"ok"'; check "the transfer ended ok" $?
    ;;
  interrupt-twice)
    check "a second Ctrl-C stops the transfer: exit 1" $(( code != 1 ))
    has "$work/err" "stopping every transfer at the next block boundary"; check "the notice" $?
    tail -1 "$work/out" | grep -q '"event":"result"'; check "the result line last" $?
    tail -1 "$work/out" | grep -vq '"result":"ok"'; check "not ok" $?
    ;;
  each)
    check "exit 0 after Ctrl-C" $(( code != 0 ))
    check "two units updated as they came" $(( results != 2 ))
    grep -c '"result":"ok"' "$work/out" | grep -qx 2; check "both ok" $?
    ;;
  esac
  ;;
exit-codes)
  # description|arguments|code|text (on standard output or error)
  while IFS='|' read -r description arguments expected text; do
    read -r -a argv <<<"$arguments"
    ctl "$work/out" "$work/err" --demo-units "$description" "${argv[@]}"
    cat "$work/out" "$work/err" >"$work/both"
    check "$description $arguments: exit $expected" $(( code != expected ))
    has "$work/both" "$text"; check "$description $arguments: says \"$text\"" $?
  done <<'TABLE'
none|list|3|no unit found
|flash|2|unknown verb
denied|list|4|permission denied
denied|update --yes|4|close any other program that uses the flash unit
in-use|update --yes|7|another program
firmware=202001010000,fault=refuse-end|update --yes|1|firmware updat fail
count=2|update --yes|2|pick one
TABLE
  ;;
utf8)
  # A Chinese file name and product name reach a pipe as UTF-8.
  cp "$firmware/rx330ah_fm.dfu" "$work/固件-新.dfu"
  ctl "$work/out" "$work/err" verify "$work/固件-新.dfu"
  check "exit 0" $(( code != 0 ))
  has "$work/out" "固件-新.dfu"; check "the file name in UTF-8" $?
  ctl "$work/out" "$work/err" --demo-units "product=闪光灯RX330" --json list
  has "$work/out" '"product": "闪光灯RX330"'; check "the product name in UTF-8" $?
  ;;
console-bars)
  # One update in a classic console (code page 437, no VT processing): the
  # bars need the console's VT processing, which the program turns on while
  # it runs; the console is as it was afterwards.
  probe "$work/report" -- --demo-units "$older" update --yes
  check "exit 0" "$(field "$work/report" exit | grep -qx 0x0; echo $?)"
  check "VT processing on while the bars were drawn" "$(field "$work/report" vt-while-running | grep -qx yes; echo $?)"
  # Wine's console keeps the escape sequences as text: the rows hold each frame.
  grep -q 'sim:unit-1 \[#*\] 128/128 blocks 100%' "$work/report"; check "the bar drawn whole" $?
  grep -q '^screen=sim:unit-1: ok$' "$work/report"; check "the verdict ok" $?
  check "code page 65001 while it ran" "$(field "$work/report" utf8-while-running | grep -qx yes; echo $?)"
  check "the code page put back" "$(field "$work/report" after-code-page | grep -qx 437; echo $?)"
  check "the console mode put back" \
    "$(if [ "$(field "$work/report" after-mode)" = "$(field "$work/report" before-mode)" ]; then echo 0; else echo 1; fi)"
  check "QuickEdit left on: only the bench loop turns it off" \
    "$(field "$work/report" quick-edit-off-while-running | grep -qx no; echo $?)"
  ;;
console-each)
  # The bench loop in a classic console with QuickEdit on: a selection would
  # hold the loop's thread, so QuickEdit is off while it runs, and on again
  # after the Ctrl-C that ends it.
  probe "$work/report" --send ctrl-c --when "sim:unit-1: ok" -- --demo-units "$older" update --each --yes
  check "the loop ended after its unit: exit 0" "$(field "$work/report" exit | grep -qx 0x0; echo $?)"
  grep -q '^screen=.*summary: 1 ok' "$work/report"; check "the summary" $?
  check "QuickEdit off while it ran" "$(field "$work/report" quick-edit-off-while-running | grep -qx yes; echo $?)"
  check "the input mode put back" \
    "$(if [ "$(field "$work/report" after-input-mode)" = "$(field "$work/report" before-input-mode)" ]; then echo 0; else echo 1; fi)"
  check "the console mode put back" \
    "$(if [ "$(field "$work/report" after-mode)" = "$(field "$work/report" before-mode)" ]; then echo 0; else echo 1; fi)"
  ;;
console-end)
  # An event that ends the program where nothing is sent (waiting for a
  # unit, at the prompt): the console is as it was afterwards.
  # event|shown on the screen when it is sent|arguments
  cases=0
  while IFS='|' read -r event when arguments; do
    read -r -a argv <<<"${arguments//\$older/$older}"
    probe "$work/report" --send "$event" --when "$when" -- "${argv[@]}"
    case="$event at \"$when\""
    check "$case: sent" "$(field "$work/report" sent | grep -qx "$event"; echo $?)"
    check "$case: the program ended" "$(field "$work/report" exit | grep -qvx 0xdead; echo $?)"
    check "$case: the code page put back" "$(field "$work/report" after-code-page | grep -qx 437; echo $?)"
    check "$case: the console mode put back" \
      "$(if [ "$(field "$work/report" after-mode)" = "$(field "$work/report" before-mode)" ]; then echo 0; else echo 1; fi)"
    cases=$((cases + 1))
    cp "$work/report" "$work/report-$cases"
  done <<'TABLE'
ctrl-c|waiting for a unit|--demo-units none list --wait
ctrl-break|waiting for a unit|--demo-units none info --wait
ctrl-c|[y/N]|--demo-units $older update
ctrl-break|[y/N]|--demo-units $older update
close|[y/N]|--demo-units $older update
TABLE
  ;;
console-close)
  # The console window closed during the transfers of two units, with and
  # without the bench loop: the transfers stop at once, and each unit's
  # record is in the log before Windows ends the program.
  for mode in --all --each; do
    log=$work/log$mode.jsonl
    rm -f "$log"
    # Once both transfers are under way (each bar has a # or more).
    probe "$work/report" --send close --when "sim:unit-1 [#" --when "sim:unit-2 [#" \
      -- --demo-units "$older;$older" update "$mode" --yes --log "$log"
    cp "$work/report" "$work/report$mode"
    held=$(field "$work/report" held-ms)
    check "$mode: the handler held the end back until the records were written" \
      "$(if [[ $held =~ ^[0-9]+$ ]]; then echo 0; else echo 1; fi)"
    for unit in 1 2; do
      grep -q "\"path\":\"sim:unit-$unit\"" "$log" 2>/dev/null; check "$mode: unit $unit's record in the log" $?
    done
    grep -q '"result":"ok"' "$log" 2>/dev/null; check "$mode: the transfers stopped, not finished" $(( $? == 0 ))
  done
  ;;
session-end)
  # Wine asks only the programs on a display: the scenario runs again on a
  # virtual X server of its own, once the prefix's server (which may have
  # started with no display) has ended.
  if [ -z "${RX_SESSION_ON_X:-}" ]; then
    # The prefix the emulator names: its server is the one to wait for.
    for word in "${emulator[@]}"; do
      case $word in WINEPREFIX=*) export "${word?}" ;; esac
    done
    timeout 30 wineserver -w 2>/dev/null || { wineserver -k 2>/dev/null; timeout 30 wineserver -w 2>/dev/null; }
    RX_SESSION_ON_X=1 exec timeout 240 xvfb-run -a -s "-screen 0 1024x768x24" \
      bash "$0" "$scenario" "$program" "$firmware" "$(dirname "$work")" "${emulator[@]}"
  fi
  # started OUT LOG ARGS...: the program in the background (pid in `pid`)
  # once each of its units has reported progress (`units` of them).
  started() {
    local out=$1 log=$2 units=$3 waited=0
    shift 3
    rm -f "$log"
    "${emulator[@]}" "$program" "$@" --json --log "$log" >"$out.raw" 2>"$out.err" &
    pid=$!
    until [ "$(grep -o '"event":"progress","path":"[^"]*"' "$out.raw" 2>/dev/null | sort -u | wc -l)" -ge "$units" ]; do
      sleep 0.1; waited=$((waited + 1))
      [ $waited -lt 600 ] || return 1
    done
  }
  # Asked while a transfer runs, the program refuses: Wine ends nothing, and
  # the transfer goes on to its end.
  started "$work/asked" "$work/asked.jsonl" 1 --demo-units "$older" update --yes
  check "the transfer under way" $?
  "${emulator[@]}" wineboot --end-session >/dev/null 2>&1
  check "the end of the session refused" $(( $? != 1 ))
  wait "$pid"; code=$?
  check "the transfer went on: exit 0" $(( code != 0 ))
  grep -q '"result":"ok"' "$work/asked.jsonl"; check "its record ok" $?
  # Ended all the same, in the middle of two units' transfers: every transfer
  # stops at a block boundary, and the program lets the session end only
  # once each unit's record is in the log.
  for mode in --all --each; do
    log=$work/ended$mode.jsonl
    started "$work/ended$mode" "$log" 2 --demo-units "$older;$older" update "$mode" --yes
    check "$mode: both transfers under way" $?
    "${emulator[@]}" "$RX_SESSIONEND" "$(basename "$program")" | tr -d '\r' >"$work/ended$mode.report"
    # Ended by sessionend.exe; a program it missed (the bench loop would run
    # on) is ended here, and its checks fail.
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"
    check "$mode: the program's hidden window was sent the end" \
      "$(grep -qx 'windows=[1-9][0-9]*' "$work/ended$mode.report"; echo $?)"
    check "$mode: the end held back until the records were written" \
      "$(grep -qx 'held-ms=[0-9]*' "$work/ended$mode.report"; echo $?)"
    for unit in 1 2; do
      grep -q "\"path\":\"sim:unit-$unit\".*\"result\":\"stopped at a block boundary\"" "$log" 2>/dev/null
      check "$mode: unit $unit stopped at a block boundary, its record in the log" $?
    done
  done
  ;;
*)
  echo "ctlprocess.sh: unknown scenario $scenario" >&2
  exit 2
  ;;
esac

if [ $failures -gt 0 ]; then
  echo "$scenario: $failures checks failed; output in $work"
  exit 1
fi
