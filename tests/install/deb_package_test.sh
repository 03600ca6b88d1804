#!/usr/bin/env bash
# Builds the Debian packages from a build tree with CPack and checks them:
# the tool's package holds the command and its manual page (and the command
# installed from it runs), the development package the library, its headers
# and the CMake and pkg-config files.
#
# usage: deb_package_test.sh BUILD_DIR MANUAL_PAGE
set -euo pipefail
build=$1 manual=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }

tool_deb=$(find "$scratch/out" -maxdepth 1 -name 'prfmod_*.deb')
dev_deb=$(find "$scratch/out" -maxdepth 1 -name 'libprfmod-dev_*.deb')
[ -n "$tool_deb" ] || { ls "$scratch/out"; fail "no prfmod_*.deb"; }
[ -n "$dev_deb" ] || { ls "$scratch/out"; fail "no libprfmod-dev_*.deb"; }

# The file lists, read once: grep -q would stop reading a pipe early.
tool_files=$(dpkg-deb -c "$tool_deb")
dev_files=$(dpkg-deb -c "$dev_deb")

# has LIST PATTERN: a path in the file list matches the extended regex.
has() {
  awk '{print $6}' <<<"$1" | grep -Eqx "\./$2" || fail "no $2 in the package"
}
has "$tool_files" usr/bin/prfmod
has "$tool_files" usr/share/man/man1/prfmod\.1
has "$tool_files" usr/share/doc/prfmod/examples/sample\.ini
has "$tool_files" usr/share/doc/prfmod/examples/sample\.cmd
has "$dev_files" usr/include/prfmod/profile\.h
has "$dev_files" usr/include/prfmod/filesys\.h
has "$dev_files" 'usr/lib/(.*/)?libprfmod\.a'
has "$dev_files" 'usr/lib/(.*/)?cmake/prfmod/prfmodConfig\.cmake'
has "$dev_files" 'usr/lib/(.*/)?pkgconfig/prfmod\.pc'
if grep -q 'include/' <<<"$tool_files"; then
  fail "the tool's package carries headers"
fi
awk '$6 == "./usr/bin/prfmod" {print $1}' <<<"$tool_files" | grep -qx -- '-rwxr-xr-x' ||
  fail "usr/bin/prfmod is not mode 0755"
[ "$(dpkg-deb -f "$tool_deb" Package)" = prfmod ] || fail "the tool's package is not named prfmod"
[ -n "$(dpkg-deb -f "$tool_deb" Depends)" ] || fail "the tool's package declares no Depends"
[ -n "$(dpkg-deb -f "$tool_deb" Maintainer)" ] || fail "the tool's package names no Maintainer"

# What the package installs works: the command reads a profile, and the
# manual page is the one in the source tree.
dpkg-deb -x "$tool_deb" "$scratch/root"
cmp "$manual" "$scratch/root/usr/share/man/man1/prfmod.1" || fail "the packaged manual differs"
printf '[server]\r\nport=8080\r\n' >"$scratch/app.ini"
value=$("$scratch/root/usr/bin/prfmod" "$scratch/app.ini" server port 2>/dev/null) ||
  fail "the packaged prfmod could not read a value"
[ "$value" = 8080 ] || fail "the packaged prfmod read '$value'"
echo "ok: $(basename "$tool_deb") $(basename "$dev_deb")"
