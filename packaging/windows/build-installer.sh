#!/usr/bin/env bash
# Builds the Windows installer and the portable zip from a Windows build:
#   packaging/windows/build-installer.sh BUILD_DIR OUT_DIR
# writes OUT_DIR/rx330updater-VERSION-setup.exe and
# OUT_DIR/rx330updater-VERSION-windows-x64.zip. BUILD_DIR is a CMake build of
# the Windows programs: the version is the project's, read from its cache.
set -euo pipefail
usage() { echo "usage: build-installer.sh BUILD_DIR OUT_DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
build=$(cd "$1" && pwd) || usage
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

fail() { echo "build-installer: $*" >&2; exit 1; }
cc=x86_64-w64-mingw32-gcc-posix
for tool in makensis zip $cc; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian: nsis, zip, gcc-mingw-w64-x86-64-posix)"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[[ $version =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || fail "no project version in $build/CMakeCache.txt ('$version')"
# The version resource wants four numbers: 0.1 is 0.1.0.0.
vi_version=$version
while [[ $(tr -cd . <<<"$vi_version" | wc -c) -lt 3 ]]; do vi_version+=.0; done

# The maker's web address, as the window links it (ui/texts.h): "Apps &
# features" links it too.
maker_url=$(sed -n 's/^constexpr const char \*kMakerUrl = "\(.*\)";$/\1/p' "$top/ui/texts.h")
[[ $maker_url == https://* ]] || fail "no maker address (kMakerUrl) in ui/texts.h ('$maker_url')"

# Where CMake puts each program (app/, ctl/), or beside each other.
find_exe() {
  local name=$1 dir
  for dir in "$build/$2" "$build"; do
    [ -f "$dir/$name" ] && { echo "$dir/$name"; return; }
  done
  fail "$name is not in $build/$2 or $build"
}
# The window's icon, as the build drew it (resources/).
icon=$(sed -n 's/^RX_WINDOWS_ICON:INTERNAL=//p' "$build/CMakeCache.txt")
[ -f "$icon" ] || fail "no window icon in $build ('$icon')"
app_exe=$(find_exe rx330updater.exe app)
ctl_exe=$(find_exe rx330ctl.exe ctl)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# Windows line ends, so that Notepad of any age and the licence page show lines.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
crlf "$top/LICENSE" "$stage/LICENSE.txt"

# The installer's helper (PATH and lock folder), carried inside setup.exe.
"$cc" -std=c11 -Os -s -municode -Wall -Werror -I"$top" "$here/rxsetup.c" -o "$stage/rxsetup.exe" -ladvapi32 -luser32 \
  || fail "rxsetup.c does not build"

# With a certificate (RX_SIGN_PFX, sign.sh) every program that reaches a
# user's machine is signed: the two programs (copies: the build's own stay as
# built), the helper that setup.exe runs, the uninstaller and setup.exe
# (NSIS signs those two as it writes them); unsigned without one.
cp "$app_exe" "$stage/rx330updater.exe"
cp "$ctl_exe" "$stage/rx330ctl.exe"
app_exe=$stage/rx330updater.exe ctl_exe=$stage/rx330ctl.exe
sign=()
if [ -n "${RX_SIGN_PFX:-}" ]; then
  "$here/sign.sh" "$app_exe" "$ctl_exe" "$stage/rxsetup.exe" || fail "the programs could not be signed"
  sign=("-DSIGN=$here/sign.sh")
fi

setup=$out/rx330updater-$version-setup.exe
makensis -V2 -NOCD \
  "-DVERSION=$version" "-DVIVERSION=$vi_version" \
  "-DAPP_EXE=$app_exe" "-DCTL_EXE=$ctl_exe" "-DLICENSE_TXT=$stage/LICENSE.txt" "${sign[@]}" \
  "-DOUTFILE=$setup" "-DICON=$icon" "-DMAKER_URL=$maker_url" "-DSETUP_HELPER=$stage/rxsetup.exe" "-X!addincludedir $here" "$here/rx330updater.nsi" >&2

zip_name=rx330updater-$version-windows-x64
folder=$stage/$zip_name
mkdir "$folder"
cp "$app_exe" "$folder/rx330updater.exe"
cp "$ctl_exe" "$folder/rx330ctl.exe"
cp "$stage/LICENSE.txt" "$folder/LICENSE.txt"
sed "s/@VERSION@/$version/g" "$here/README.txt" >"$stage/README.unix"
crlf "$stage/README.unix" "$folder/README.txt"
rm -f "$out/$zip_name.zip"
(cd "$stage" && zip -q -X -r -9 "$out/$zip_name.zip" "$zip_name")

echo "$setup"
echo "$out/$zip_name.zip"
