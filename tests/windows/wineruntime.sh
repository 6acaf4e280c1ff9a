# shellcheck shell=bash
# Sourced by the scripts that run Wine without a desktop session around them.
#
# Wine 10's Wayland driver, which Wine tries when there is no X display (the
# display-less checks, the programs the build runs), prints "error:
# XDG_RUNTIME_DIR is invalid or not set in the environment." on the standard
# error of every Wine program when the session names no runtime folder, as a
# CI job, a chroot or a service has none; a check of a program's output reads
# it as the program's. Wine 8.0 has no such driver and says nothing.

# wine_runtime_dir DIR: without a runtime folder in the environment, DIR
# (made this user's alone, as a login session's is) becomes XDG_RUNTIME_DIR.
wine_runtime_dir() {
  case ${XDG_RUNTIME_DIR:-} in
    /*) [ -d "$XDG_RUNTIME_DIR" ] && return 0 ;;
  esac
  mkdir -p "$1" && chmod 0700 "$1" && export XDG_RUNTIME_DIR=$1
}
