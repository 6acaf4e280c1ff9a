#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (osslsigncode), when a
# certificate is given; leaves them as they are when none is:
#   packaging/windows/sign.sh FILE...
# From the environment:
#   RX_SIGN_PFX            the certificate with its private key (PKCS#12, .pfx)
#   RX_SIGN_PASSWORD_FILE  a file holding the PFX's password (its first line), or
#   RX_SIGN_PASSWORD       the password itself
#   RX_SIGN_TIMESTAMP      an RFC 3161 time-stamp server's address (optional):
#                          the signature then outlives the certificate
# The password reaches osslsigncode through a file or a pipe, never on a
# command line (which ps shows every user), and is never printed.
# build-installer.sh signs the programs, the uninstaller and the installer
# with it; exits 1 when a signing failed, 2 on a usage error.
set -euo pipefail
fail() { echo "sign: $*" >&2; exit 1; }
[ $# -gt 0 ] || { echo "usage: sign.sh FILE..." >&2; exit 2; }
[ -n "${RX_SIGN_PFX:-}" ] || exit 0
[ -f "$RX_SIGN_PFX" ] || fail "RX_SIGN_PFX: no such file: $RX_SIGN_PFX"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (Debian: osslsigncode)"
if [ -n "${RX_SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "$RX_SIGN_PASSWORD_FILE" ] || fail "RX_SIGN_PASSWORD_FILE: cannot read $RX_SIGN_PASSWORD_FILE"
elif [ -z "${RX_SIGN_PASSWORD+set}" ]; then
  fail "RX_SIGN_PFX is set, but neither RX_SIGN_PASSWORD_FILE nor RX_SIGN_PASSWORD"
fi
timestamp=()
[ -z "${RX_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$RX_SIGN_TIMESTAMP")

for file in "$@"; do
  [ -f "$file" ] || fail "no such file: $file"
  signed=$file.signed
  rm -f "$signed"
  # The password from its file, or from the environment through a pipe that
  # printf (a shell builtin, no process of its own) writes.
  if [ -n "${RX_SIGN_PASSWORD_FILE:-}" ]; then
    password_source=$RX_SIGN_PASSWORD_FILE
  else
    exec {password_fd}< <(printf '%s\n' "$RX_SIGN_PASSWORD")
    password_source=/dev/fd/$password_fd
  fi
  if ! osslsigncode sign -pkcs12 "$RX_SIGN_PFX" -readpass "$password_source" -h sha256 \
      -n "RX330A/B Firmware Updater" "${timestamp[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    fail "$file could not be signed"
  fi
  [ -z "${password_fd:-}" ] || { exec {password_fd}<&-; password_fd=; }
  rm -f "$signed.log"
  mv -f "$signed" "$file"
  echo "sign: signed $file" >&2
done
