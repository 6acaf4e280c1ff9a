#!/usr/bin/env bash
# The Windows installer and the portable zip as a service bench meets them:
# both built from BUILD_DIR's programs (packaging/windows/build-installer.sh),
# the zip's contents checked, and the installer run silently under Wine in a
# fresh prefix: installed with and without the PATH option, uninstalled, and
# the prefix's files and registry compared with how they were before.
#
#   tests/windows/installer.sh BUILD_DIR
#
# Prints one PASS or FAIL line per check and a few figures; exits 1 when a
# check failed, 2 on a usage error.
set -uo pipefail
if [ $# -ne 1 ] || [ ! -d "$1" ]; then echo "usage: tests/windows/installer.sh BUILD_DIR" >&2; exit 2; fi
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
figure() { echo "FIGURE: $*"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

for tool in wine wineboot wineserver makensis zip unzip; do
  command -v "$tool" >/dev/null || { fail "$tool is missing (scripts/build-windows installs it)"; exit 1; }
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No menu entries on the host for the Start-menu link, no Mono or Gecko prompts.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
cleanup() { wineserver -k 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# ---- build both
started=$(now)
if ! mapfile -t built < <("$top/packaging/windows/build-installer.sh" "$build" "$work/out"); then
  fail "build-installer.sh $build"; exit 1
fi
setup=${built[0]:-} zip_file=${built[1]:-}
version=$(basename "$setup" | sed -n 's/^rx330updater-\(.*\)-setup\.exe$/\1/p')
if [ -f "$setup" ] && [ -f "$zip_file" ] && [ -n "$version" ]; then
  pass "build-installer.sh wrote $(basename "$setup") and $(basename "$zip_file")"
else
  fail "build-installer.sh wrote no setup.exe and zip ('${built[*]}')"; exit 1
fi
# The version resource's fixed part (VS_FIXEDFILEINFO, after its signature
# 0xFEEF04BD): the product version as two 32-bit words, major.minor, patch.build.
# fixed_version FILE OFFSET: OFFSET 8 the file version, 16 the product version.
fixed_version() {
  local at
  at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$1" | head -1 | cut -d: -f1)
  [ -n "$at" ] || return
  od -An -tu2 -j $((at + $2)) -N8 "$1" | awk '{ print $2 "." $1 "." $4 "." $3 }'
}
product_version() { fixed_version "$1" 16; }
# version_string FILE NAME: a value of the version resource's string table
# (UTF-16: the name, its NUL, padding, the value up to its NUL).
version_string() {
  perl -e 'local $/; open my $f, "<:raw", $ARGV[0] or exit 1; my $d = <$f>;
    my $key = join("", map { "$_\0" } split //, $ARGV[1]) . "\0\0";
    my $at = index($d, $key); exit 1 if $at < 0; $at += length $key;
    $at += 2 while substr($d, $at, 2) eq "\0\0";
    my $v = ""; while ((my $c = substr($d, $at, 2)) ne "\0\0") { $v .= chr(unpack "v", $c); $at += 2 }
    print $v' "$1" "$2"
}
padded=$version
while [[ $(tr -cd . <<<"$padded" | wc -c) -lt 3 ]]; do padded+=.0; done
setup_version=$(product_version "$setup")
check "setup.exe's product version is $padded ('$setup_version')" test "$setup_version" = "$padded"
# The programs' version resources: the same four numbers, and the installer's
# publisher as their maker.
publisher=$(version_string "$setup" CompanyName)
for exe in app/rx330updater.exe ctl/rx330ctl.exe; do
  for what in "file version|8" "product version|16"; do
    got=$(fixed_version "$build/$exe" "${what#*|}")
    check "$(basename "$exe")'s ${what%|*} is $padded ('$got')" test "$got" = "$padded"
  done
  got=$(version_string "$build/$exe" CompanyName)
  check "$(basename "$exe")'s CompanyName is setup.exe's, '$publisher' ('$got')" \
    test -n "$got" -a "$got" = "$publisher"
done
# The icon's images (PNG in the .ico) as they are in the program's resources.
carries_icon() { # carries_icon FILE: every image of the window's icon file is in FILE
  local icon
  icon=$(sed -n 's/^RX_WINDOWS_ICON:INTERNAL=//p' "$build/CMakeCache.txt")
  [ -s "$icon" ] && perl -e '
    local $/; open my $i, "<:raw", $ARGV[0] or exit 1; my $ico = <$i>;
    open my $f, "<:raw", $ARGV[1] or exit 1; my $file = <$f>;
    my $n = unpack "v", substr($ico, 4, 2);
    for my $k (0 .. $n - 1) {
      my ($size, $at) = unpack "VV", substr($ico, 6 + 16 * $k + 8, 8);
      exit 1 if index($file, substr($ico, $at, $size)) < 0;
    }
    exit($n > 0 ? 0 : 1)' "$icon" "$1"
}
check "setup.exe shows the window's icon" carries_icon "$setup"
figure "installer and zip built in $(since "$started") s; setup.exe $(stat -c %s "$setup") bytes, zip $(stat -c %s "$zip_file") bytes"

# ---- the zip: exactly its files, the programs as built
folder=rx330updater-$version-windows-x64
expected=$(printf '%s\n' "$folder/" "$folder/LICENSE.txt" "$folder/README.txt" "$folder/rx330ctl.exe" "$folder/rx330updater.exe")
listed=$(unzip -Z1 "$zip_file" | LC_ALL=C sort)
check "the zip holds $folder/ with the two programs, LICENSE.txt and README.txt, nothing else" \
  test "$listed" = "$expected"
zipped_is_built() { # zipped_is_built NAME SUBDIR: CMake puts each program in its folder
  local built_exe=$build/$2/$1
  [ -f "$built_exe" ] || built_exe=$build/$1
  unzip -p "$zip_file" "$folder/$1" | cmp -s - "$built_exe"
}
check "the zip's rx330updater.exe is the build's" zipped_is_built rx330updater.exe app
check "the zip's rx330ctl.exe is the build's" zipped_is_built rx330ctl.exe ctl
readme_ok() {
  local readme
  readme=$(unzip -p "$zip_file" "$folder/README.txt")
  [[ $readme == *"$version"* && $readme == *"rx330ctl.exe --help"* && $readme != *@VERSION@* ]]
}
check "README.txt names the version and rx330ctl.exe --help" readme_ok

# ---- a fresh prefix and its state before anything is installed
started=$(now)
wineboot -i >/dev/null 2>&1
wineserver -w
figure "new Wine prefix in $(since "$started") s"
drive=$WINEPREFIX/drive_c
instdir='C:\Program Files\RX330 Updater'
unix_instdir=$drive/Program\ Files/RX330\ Updater
link=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/RX330A-B\ 2018\ Updater.lnk
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\RX330Updater'
env_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

# The files of drive_c, and the registry as key|value lines without Wine's
# time stamps. Left out as Wine's own churn: device classes and network cards
# that wineboot rewrites; and the uninstaller's copy of itself in the user's
# Temp folder (NSIS uninstallers run from there so that they can delete
# themselves), which Windows deletes at the next start as asked for in
# PendingFileRenameOperations. Wine 8.0 keeps the user's Temp in
# users/NAME/Temp and the control set's keys under CurrentControlSet;
# Wine 10.0 in users/NAME/AppData/Local/Temp and under ControlSet001, of
# which CurrentControlSet is a link, as on Windows.
snapshot() {
  wineserver -w  # the registry is on disk when the server has ended
  (cd "$drive" && find . -printf '%y %p\n' | grep -v -E '^[df] \./users/[^/]*/(AppData/Local/)?Temp/~nsu[^/]*\.tmp' \
     | LC_ALL=C sort) >"$work/$1.files"
  for hive in system user; do
    awk '/^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key); print key; next }
         /^(#|;|$)/ { next }
         { print key "|" $0 }' "$WINEPREFIX/$hive.reg"
  done | grep -v -F -e '[System\\CurrentControlSet\\Control\\Class\\{' \
                    -e '[System\\ControlSet001\\Control\\Class\\{' \
                    -e '[Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards]' \
                    -e '[System\\CurrentControlSet\\Control\\Session Manager]|"PendingFileRenameOperations"=' \
                    -e '[System\\ControlSet001\\Control\\Session Manager]|"PendingFileRenameOperations"=' \
       >"$work/$1.registry"
}
same_as_before() { # same_as_before NAME: no file or registry difference from "before"
  snapshot "$1"
  local files registry
  files=$(diff "$work/before.files" "$work/$1.files")
  registry=$(diff "$work/before.registry" "$work/$1.registry")
  [ -z "$files$registry" ] && return 0
  printf '%s\n' "$files" "$registry" | sed 's/^/    /' | head -40
  return 1
}

# reg_values KEY: the key's values as NAME<tab>DATA lines; reg_value KEY NAME: one's data.
reg_values() {
  wine reg query "$1" 2>/dev/null | tr -d '\r' |
    sed -n 's/^    \(.*\S\)    REG_[A-Z_]*    \(.*\)$/\1\t\2/p; s/^    \(.*\S\)    REG_[A-Z_]*$/\1\t/p'
}
# Value names are compared as Windows does, without regard to case.
reg_value() { reg_values "$1" | value_named "$2"; }
value_named() { awk -F '\t' -v name="$1" 'tolower($1) == tolower(name) { print $2; exit }'; }
set_path() { wine reg add "$env_key" /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null 2>&1; }
# Each entry of the system PATH on a line of its own.
path_entries() { reg_value "$env_key" Path | tr ';' '\n'; }

snapshot before
base_path=$(reg_value "$env_key" Path)
[ -n "$base_path" ] || { fail "the new prefix has no system PATH"; exit 1; }

install() { # install OPTIONS...: the exit code of a silent install
  local started rc
  started=$(now)
  wine "$setup" /S "$@"; rc=$?
  figure "silent install $* in $(since "$started") s"
  return $rc
}
uninstall() {
  local started
  started=$(now)
  # The uninstaller hands over to its copy in Temp and returns at once:
  # wineserver -w waits for that copy to finish.
  wine "$instdir\\uninstall.exe" /S
  wineserver -w
  figure "silent uninstall in $(since "$started") s"
}

# ---- silent install without the PATH option
check "setup.exe /S exits 0" install
check "the folder holds the two programs, LICENSE.txt and uninstall.exe" \
  test "$(find "$unix_instdir" -mindepth 1 -printf '%f\n' 2>/dev/null | LC_ALL=C sort | paste -sd' ')" = "LICENSE.txt rx330ctl.exe rx330updater.exe uninstall.exe"
ctl_version=$(wine "$instdir\\rx330ctl.exe" --version 2>/dev/null | tr -d '\r')
check "the installed rx330ctl.exe --version prints 'rx330ctl $version' ('$ctl_version')" \
  test "$ctl_version" = "rx330ctl $version"
check "the Start-menu entry is in the common Start menu" test -s "$link"
check "uninstall.exe shows the window's icon" carries_icon "$unix_instdir/uninstall.exe"
check "the Start-menu entry points at rx330updater.exe" grep -qa 'RX330 Updater\\rx330updater\.exe' "$link"
declare -A want=(
  [DisplayName]="RX330A/B Firmware Updater"
  [DisplayVersion]=$version
  [Publisher]="TORVANE Imaging Co., Ltd."
  [URLInfoAbout]=$(sed -n 's/^constexpr const char \*kMakerUrl = "\(.*\)";$/\1/p' "$top/ui/texts.h")
  [HelpLink]=$(sed -n 's/^constexpr const char \*kMakerUrl = "\(.*\)";$/\1/p' "$top/ui/texts.h")
  [InstallLocation]=$instdir
  [UninstallString]="\"$instdir\\uninstall.exe\""
  [QuietUninstallString]="\"$instdir\\uninstall.exe\" /S"
)
registered=$(reg_values "$uninstall_key")
registered_value() { value_named "$1" <<<"$registered"; }
for name in DisplayName DisplayVersion Publisher URLInfoAbout HelpLink InstallLocation UninstallString \
  QuietUninstallString; do
  got=$(registered_value "$name")
  check "Apps & features: $name is '${want[$name]}' ('$got')" test "$got" = "${want[$name]}"
done
size_kb=$(( $(registered_value EstimatedSize) ))
files_kb=$(find "$unix_instdir" -type f -printf '%s\n' | awk '{ sum += $1 } END { print int(sum / 1024) }')
check "Apps & features: EstimatedSize ${size_kb} KiB is the size of the folder's files, ${files_kb} KiB" \
  test $(( size_kb - files_kb )) -le 4 -a $(( files_kb - size_kb )) -le 4
check "without /PATH=1 the system PATH is as before" test "$(reg_value "$env_key" Path)" = "$base_path"
check "  ... and no PATH entry is recorded" test -z "$(reg_value "$uninstall_key" PathEntry)"
uninstall
check "the uninstaller leaves the files and registry as before the install" same_as_before after-plain

# ---- the window left open: nothing is replaced or removed, nothing half done
install >/dev/null
# Each installed file with its modification time, to the nanosecond (the
# programs keep the build's time; uninstall.exe is written anew by each install).
installed_files() { find "$unix_instdir" -type f -printf '%f %TY-%Tm-%Td %TT\n' | LC_ALL=C sort; }
files_installed=$(installed_files)
# The program itself, whose command line Wine makes its Windows path; not
# the xvfb-run that started it, which names it too (a signal to that one
# would leave its X server behind).
window_pattern='^[A-Za-z]:.*RX330 Updater.rx330updater\.exe'
window_running() { pgrep -f "$window_pattern" >/dev/null; }
(unset QT_QPA_PLATFORM; exec xvfb-run -a -s "-screen 0 1024x768x24" wine "$instdir\\rx330updater.exe") >/dev/null 2>&1 &
window=$!
for _ in $(seq 150); do window_running && break; sleep 0.2; done
check "the installed window runs" window_running
# The uninstaller hands over to its copy in Temp; wineserver -w would wait
# for the window too, so wait for the copy alone.
wine "$instdir\\uninstall.exe" /S
for _ in $(seq 150); do pgrep -f '~nsu' >/dev/null || break; sleep 0.2; done
check "with the window open, the uninstaller leaves every installed file untouched" \
  test "$(installed_files)" = "$files_installed"
check "  ... and the Start-menu entry and the Apps & features entry" \
  test -s "$link" -a -n "$(reg_value "$uninstall_key" DisplayName)"
install >/dev/null; rc=$?
check "with the window open, setup.exe /S gives up with exit code 2 (got $rc)" test "$rc" -eq 2
check "  ... and rewrites no installed file" test "$(installed_files)" = "$files_installed"
check "the window is still open" window_running
pkill -f "$window_pattern"
wait "$window" 2>/dev/null
uninstall
check "once the window is closed, the uninstaller leaves all as before" same_as_before after-window

# ---- silent install with rx330ctl on the PATH
check "setup.exe /S /PATH=1 exits 0" install /PATH=1
check "with /PATH=1 the system PATH ends with the folder, once" \
  test "$(reg_value "$env_key" Path)" = "$base_path;$instdir"
check "  ... and the Apps & features entry records the entry it added" \
  test "$(reg_value "$uninstall_key" PathEntry)" = "$instdir"
from_path=$(wine cmd /c "rx330ctl --version" 2>/dev/null | tr -d '\r')
check "a new command prompt finds rx330ctl on the PATH ('$from_path')" test "$from_path" = "rx330ctl $version"
check "installing again with /PATH=1 adds no second entry" install /PATH=1
check "  ... the folder is on the PATH once" test "$(path_entries | grep -cixF "$instdir")" -eq 1
keeps_entry() {
  install >/dev/null &&
    test "$(reg_value "$env_key" Path)" = "$base_path;$instdir" -a "$(reg_value "$uninstall_key" PathEntry)" = "$instdir"
}
check "installing again without /PATH=1 keeps the entry and its record" keeps_entry
uninstall
check "the uninstaller takes the folder off the PATH and leaves all as before" same_as_before after-path

# ---- the uninstaller takes out the entry that the installer added, and no other
# Each case: the PATH before the install | the install's options | the PATH
# the install leaves | the PATH set before the uninstall (empty: as the
# install left it) | the PATH the uninstall leaves.
upper="C:\\PROGRAM FILES\\RX330 UPDATER\\"
cases=(
  "folder on the PATH before, installed without /PATH=1|A;$instdir;B||A;$instdir;B||A;$instdir;B"
  "folder on the PATH before in other case with a trailing backslash, /PATH=1|A;$upper;B|/PATH=1|A;$upper;B||A;$upper;B"
  "folder on the PATH before in quotes, /PATH=1|A;\"$instdir\";B|/PATH=1|A;\"$instdir\";B||A;\"$instdir\";B"
  "folder on the PATH before as %ProgramFiles%\\…, unexpanded, /PATH=1|A;%ProgramFiles%\\RX330 Updater;B|/PATH=1|A;%ProgramFiles%\\RX330 Updater;B||A;%ProgramFiles%\\RX330 Updater;B"
  "added, then the folder put on the PATH once more before it|A|/PATH=1|A;$instdir|$instdir;A;$instdir|$instdir;A"
  "added, then entries changed around it (empty ones, a longer folder of the same start)|A|/PATH=1|A;$instdir|P;;$instdir Old;$instdir;Q;|P;;$instdir Old;Q;"
)
for case in "${cases[@]}"; do
  IFS='|' read -r what before options installed changed after <<<"$case"
  set_path "$before"
  # shellcheck disable=SC2086 # the options are words
  install $options >/dev/null
  got=$(reg_value "$env_key" Path)
  check "install, $what: '$got'" test "$got" = "$installed"
  [ -z "$changed" ] || set_path "$changed"
  uninstall >/dev/null
  got=$(reg_value "$env_key" Path)
  check "  ... uninstall: '$got'" test "$got" = "$after"
done
set_path "$base_path"

# ---- a PATH of 4,000 characters: edited whole, never cut short
long_path=$base_path
while [ ${#long_path} -lt 4000 ]; do long_path+=";C:\\Tools\\Some Vendor\\bin"; done
set_path "$long_path"
check "setup.exe /S /PATH=1 with a ${#long_path}-character PATH exits 0" install /PATH=1
check "  ... the programs are installed" test -f "$unix_instdir/rx330ctl.exe"
got=$(reg_value "$env_key" Path)
check "  ... the long PATH is whole, with the folder added at its end (${#got} characters)" \
  test "$got" = "$long_path;$instdir"
path_type() { wine reg query "$env_key" /v Path 2>/dev/null | grep -o 'REG_[A-Z_]*'; }
check "  ... and stays REG_EXPAND_SZ" test "$(path_type)" = REG_EXPAND_SZ
uninstall
got=$(reg_value "$env_key" Path)
check "  ... the uninstaller takes out exactly that entry (${#got} characters)" test "$got" = "$long_path"
set_path "$base_path"

# ---- the lock folder: made by the installer, taken away by the uninstaller
lock_folder=$drive/ProgramData/RX330
install >/dev/null
check "the installer makes the lock folder %ProgramData%\\RX330" test -d "$lock_folder" -a ! -L "$lock_folder"
: >"$lock_folder/rx330-unit-0123456789abcdef0123456789abcdef.lock" # a free lock a program left
uninstall
check "the uninstaller removes the lock folder with its free lock files" test ! -e "$lock_folder"
# A link planted under the folder's name is refused and left alone: nothing
# is written where it points, nothing there is removed. (Wine 8.0 cannot
# make a junction; it reports a Unix symbolic link as a reparse point.)
planted=$work/planted
mkdir -p "$planted"
ln -s "$planted" "$lock_folder"
untouched() { [ -d "$planted" ] && [ -z "$(ls -A "$planted")" ] && [ -L "$lock_folder" ]; }
check "with a link planted at the lock folder's name, setup.exe /S exits 0" install
check "  ... and leaves the link and where it points untouched" untouched
uninstall
check "  ... and so does the uninstaller" untouched
rm -f "$lock_folder"

# ---- a signed release: built again with a throwaway certificate of the
# test's own (openssl), every program that reaches a user's machine carries
# an Authenticode signature that osslsigncode verifies against it: setup.exe,
# the zip's programs, and what setup.exe installs, the uninstaller among them.
signed_dir=$work/signed
mkdir -p "$signed_dir/out"
password="rx330 test $$ $RANDOM"
printf '%s\n' "$password" >"$signed_dir/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signed_dir/key.pem" -out "$signed_dir/cert.pem" -days 2 \
  -subj "/CN=RX330 test signer" -addext extendedKeyUsage=codeSigning >/dev/null 2>&1
openssl pkcs12 -export -inkey "$signed_dir/key.pem" -in "$signed_dir/cert.pem" -out "$signed_dir/signer.pfx" \
  -passout "file:$signed_dir/password" >/dev/null 2>&1
check "a throwaway code-signing certificate made with openssl" test -s "$signed_dir/signer.pfx"
verified() { osslsigncode verify -CAfile "$signed_dir/cert.pem" -in "$1" >"$signed_dir/verify.log" 2>&1; }
unsigned() { ! verified "$1"; }
without_password() { ! grep -qF "$password" "$1"; }
check "the build without a certificate is unsigned, as before" unsigned "$setup"
cp "$setup" "$signed_dir/copy.exe"
RX_SIGN_PFX='' "$top/packaging/windows/sign.sh" "$signed_dir/copy.exe"
check "  ... sign.sh without a certificate leaves a file as it is" cmp -s "$setup" "$signed_dir/copy.exe"
# What osslsigncode is called with, every call, through a wrapper first on
# PATH; and every command line while the signed build runs, sampled, for the
# password.
mkdir -p "$signed_dir/bin"
printf '#!/bin/sh\nprintf "osslsigncode %%s\\n" "$*" >>"%s"\nexec "%s" "$@"\n' \
  "$signed_dir/calls" "$(command -v osslsigncode)" >"$signed_dir/bin/osslsigncode"
chmod +x "$signed_dir/bin/osslsigncode"
( while [ ! -e "$signed_dir/built" ]; do
    cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\0' ' '; echo; sleep 0.05
  done >"$signed_dir/cmdlines" ) &
watcher=$!
started=$(now)
PATH=$signed_dir/bin:$PATH RX_SIGN_PFX=$signed_dir/signer.pfx RX_SIGN_PASSWORD=$password \
  "$top/packaging/windows/build-installer.sh" "$build" "$signed_dir/out" >"$signed_dir/build.log" 2>&1
signed_rc=$?
touch "$signed_dir/built"
wait "$watcher"
figure "signed installer and zip built in $(since "$started") s"
check "build-installer.sh with RX_SIGN_PFX and RX_SIGN_PASSWORD exits 0 (got $signed_rc)" test "$signed_rc" = 0
check "  ... osslsigncode was called to sign, the password read from elsewhere" grep -q '^osslsigncode sign .*-readpass' "$signed_dir/calls"
check "  ... the password is on none of its command lines" without_password "$signed_dir/calls"
check "  ... nor on any command line seen while it runs" without_password "$signed_dir/cmdlines"
check "  ... nor in what it prints" without_password "$signed_dir/build.log"
signed_setup=$signed_dir/out/$(basename "$setup")
check "  ... setup.exe's signature verifies against the certificate" verified "$signed_setup"
for exe in rx330updater.exe rx330ctl.exe; do
  unzip -p "$signed_dir/out/$(basename "$zip_file")" "$folder/$exe" >"$signed_dir/zipped-$exe"
  check "  ... the zip's $exe's too" verified "$signed_dir/zipped-$exe"
done
wine "$signed_setup" /S
for exe in rx330updater.exe rx330ctl.exe uninstall.exe; do
  check "  ... the installed $exe's too" verified "$unix_instdir/$exe"
done
uninstall

# ---- a mistyped option installs nothing
install /PATH=yes >/dev/null; rc=$?
check "setup.exe /S /PATH=yes is refused with exit code 2 (got $rc)" test "$rc" -eq 2
check "  ... and installs nothing" same_as_before after-refused

echo "installer: $([ $failures -eq 0 ] && echo 'all checks passed' || echo "$failures checks failed")"
[ $failures -eq 0 ]
