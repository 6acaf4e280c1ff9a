# Sourced by the Wine checks that run one Windows test program
# (lockfolder.sh, setuplockfolder.sh, systemversion.sh):
#   winecheck_begin PROGRAM WORK_DIR [EMULATOR...]
# sets program, emulator (wine when none is given) and work (made anew,
# absolute), and failures=0; check and windows_path are theirs too.
# shellcheck shell=bash disable=SC2034 # the variables are the caller's
winecheck_begin() {
  program=$1 work=$2
  shift 2
  emulator=("$@")
  [ ${#emulator[@]} -gt 0 ] || emulator=(wine)
  rm -rf "$work"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  failures=0
}
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "PASS: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
# Wine's drive Z: is the Unix root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
