#!/usr/bin/env bash
# Installs prfmod from a build tree into a scratch prefix, checks the layout,
# then builds a small program against the installed library twice, once
# through find_package(prfmod) and once through pkg-config, and runs each on
# a profile that it reads and changes.
#
# usage: install_consumer_test.sh BUILD_DIR CONSUMER_SOURCE_DIR CXX
# CXXFLAGS and LDFLAGS from the environment reach both consumer builds (a
# sanitizer build's library needs its runtime linked in).
set -euo pipefail
build=$1 consumer_src=$2 cxx=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install"; }

for f in bin/prfmod share/man/man1/prfmod.1 include/prfmod/profile.h include/prfmod/filesys.h; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/prfmod" ] || fail "bin/prfmod is not executable"
lib=$(find "$prefix" -name libprfmod.a)
[ -n "$lib" ] || fail "not installed: libprfmod.a"
pcdir=$(dirname "$(find "$prefix" -name prfmod.pc)")
[ -f "$pcdir/prfmod.pc" ] || fail "not installed: prfmod.pc"

# The profile both consumers work on, written fresh for each: LF line ends
# in, CR LF line ends out.
profile=$scratch/app.ini
expected_out=$'host=build.example.org\nport=8081'
expected_ini=$'[server]\r\nhost=build.example.org\r\nport=8081\r\n\r\n[paths]\r\nspool=/tmp\r\n'

run_consumer() {
  local how=$1 exe=$2
  printf '[server]\nhost=build.example.org\nport=80\n\n[paths]\nspool=/tmp\n' >"$profile"
  local out
  out=$("$exe" "$profile") || fail "$how: the consumer failed"
  [ "$out" = "$expected_out" ] || fail "$how: the consumer printed '$out'"
  [ "$(cat "$profile"; echo x)" = "${expected_ini}x" ] ||
    fail "$how: the profile holds $(od -c "$profile")"
  echo "$how: ok"
}

# 1. find_package(prfmod CONFIG) through CMAKE_PREFIX_PATH.
cmake -S "$consumer_src" -B "$scratch/cmake-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; fail "configuring the consumer"; }
found=$(sed -n 's/^prfmod_DIR:PATH=//p' "$scratch/cmake-build/CMakeCache.txt")
case $found in
  "$prefix"/*) ;;
  *) fail "find_package found prfmod at '$found', not in the scratch prefix" ;;
esac
cmake --build "$scratch/cmake-build" >"$scratch/build.log" ||
  { cat "$scratch/build.log"; fail "building the consumer with CMake"; }
run_consumer find_package "$scratch/cmake-build/consumer"

# 2. pkg-config, with no other .pc directory in the way.
export PKG_CONFIG_PATH=$pcdir
flags=$(pkg-config --cflags --libs prfmod) || fail "pkg-config knows no prfmod"
# shellcheck disable=SC2086  # the flags are words
"$cxx" ${CXXFLAGS:-} -std=c++17 "$consumer_src/main.cpp" $flags ${LDFLAGS:-} \
  -o "$scratch/pc-consumer" || fail "building the consumer with pkg-config"
run_consumer pkg-config "$scratch/pc-consumer"
