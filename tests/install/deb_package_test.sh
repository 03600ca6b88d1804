#!/usr/bin/env bash
# Builds the Debian packages from a build tree with CPack and checks them
# against layout.txt: prfmod holds the command, its manual page and the
# examples; libprfmod1 the shared library under its SONAME; libprfmod-dev
# the rest. The library goes to /usr/lib/<multiarch>, as Debian lays out
# libraries. Also checks the control fields that tie the packages together,
# that each package carries the licence as Debian's copyright file, and that
# the command installed from the package runs.
#
# usage: deb_package_test.sh BUILD_DIR MANUAL_PAGE LAYOUT VERSION CONFIG LICENSE
set -euo pipefail
build=$1 manual=$2 layout=$3 version=$4 config=$5 license=$6

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }

libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# deb NAME: the one package file called NAME_*.deb.
deb() {
  local found
  found=$(find "$scratch/out" -maxdepth 1 -name "$1_*.deb")
  [ -n "$found" ] && [ "$(wc -l <<<"$found")" = 1 ] || { ls "$scratch/out"; fail "no single $1_*.deb"; }
  echo "$found"
}

# check_files LISTING COMPONENT: a package's listing (dpkg-deb -c) holds
# exactly the component's files of layout.txt, under /usr (directories
# aside).
check_files() {
  local listing=$1 component=$2 want have
  want=$(awk -v c="$component" '!/^#/ && NF == 2 && $1 == c {print "./usr/" $2}' "$layout" |
    sed -e "s|LIBDIR|$libdir|; s|VERSION|$version|; s|CONFIG|$config|" | sort)
  have=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
  if [ "$want" != "$have" ]; then
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$have") >&2 || true
    fail "a package holds other files than the $component files of layout.txt (< expected, > packaged)"
  fi
}

tool_deb=$(deb prfmod)
lib_deb=$(deb libprfmod1)
dev_deb=$(deb libprfmod-dev)
# The listings, read once: grep -q would stop reading a pipe early.
tool_files=$(dpkg-deb -c "$tool_deb")
lib_files=$(dpkg-deb -c "$lib_deb")
dev_files=$(dpkg-deb -c "$dev_deb")
check_files "$tool_files" tool
check_files "$lib_files" lib
check_files "$dev_files" dev

awk '$6 == "./usr/bin/prfmod" {print $1}' <<<"$tool_files" | grep -qx -- '-rwxr-xr-x' ||
  fail "usr/bin/prfmod is not mode 0755"
grep -q " ./usr/$libdir/libprfmod.so.1 -> libprfmod.so.$version\$" <<<"$lib_files" ||
  fail "libprfmod.so.1 does not lead to libprfmod.so.$version"

# field PACKAGE FIELD: one control field.
field() { dpkg-deb -f "$1" "$2"; }
for d in "$tool_deb" "$lib_deb" "$dev_deb"; do
  [ "$(field "$d" Version)" = "$version" ] || fail "$(basename "$d") is not version $version"
  [ -n "$(field "$d" Maintainer)" ] || fail "$(basename "$d") names no Maintainer"
done
[ "$(field "$tool_deb" Section)" = utils ] || fail "prfmod is not in section utils"
[ "$(field "$lib_deb" Section)" = libs ] || fail "libprfmod1 is not in section libs"
[ "$(field "$dev_deb" Section)" = libdevel ] || fail "libprfmod-dev is not in section libdevel"
grep -q 'libc6' <<<"$(field "$tool_deb" Depends)" || fail "prfmod does not depend on libc6"
# The command carries the library inside; the package needs no libprfmod1.
if grep -q libprfmod <<<"$(field "$tool_deb" Depends)"; then
  fail "prfmod depends on the library package"
fi
grep -q 'libstdc++6' <<<"$(field "$lib_deb" Depends)" || fail "libprfmod1 does not depend on libstdc++6"
grep -q "libprfmod1 (= $version)" <<<"$(field "$dev_deb" Depends)" ||
  fail "libprfmod-dev does not depend on libprfmod1 (= $version)"

# The library package tells dpkg its SONAME (shlibs) and has the loader
# cache refreshed when it comes and goes (ldconfig).
dpkg-deb -e "$lib_deb" "$scratch/lib-control"
grep -qx "libprfmod 1 libprfmod1 (>= $version)" "$scratch/lib-control/shlibs" ||
  fail "libprfmod1's shlibs file is $(cat "$scratch/lib-control/shlibs" 2>/dev/null)"
for script in postinst postrm; do
  grep -q ldconfig "$scratch/lib-control/$script" || fail "libprfmod1's $script does not run ldconfig"
done
dpkg-deb -x "$lib_deb" "$scratch/root"
soname=$(readelf -d "$scratch/root/usr/$libdir/libprfmod.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libprfmod.so.1 ] || fail "the library's SONAME is '$soname'"

# Each package's copyright file is the licence.
for d in "$tool_deb" "$lib_deb" "$dev_deb"; do
  package=$(field "$d" Package)
  dpkg-deb --fsys-tarfile "$d" | tar -xOf - "./usr/share/doc/$package/copyright" >"$scratch/copyright" ||
    fail "$package holds no /usr/share/doc/$package/copyright"
  cmp "$license" "$scratch/copyright" || fail "$package's copyright file is not the licence"
done

# What the tool's package installs works: the command reads a profile, and
# the manual page is the one in the source tree.
dpkg-deb -x "$tool_deb" "$scratch/root"
cmp "$manual" "$scratch/root/usr/share/man/man1/prfmod.1" || fail "the packaged manual differs"
printf '[server]\r\nport=8080\r\n' >"$scratch/app.ini"
value=$("$scratch/root/usr/bin/prfmod" "$scratch/app.ini" server port 2>/dev/null) ||
  fail "the packaged prfmod could not read a value"
[ "$value" = 8080 ] || fail "the packaged prfmod read '$value'"
echo "ok: $(basename "$tool_deb") $(basename "$lib_deb") $(basename "$dev_deb")"
