#!/usr/bin/env bash
# Installs prfmod from a build tree into a scratch prefix and checks that it
# holds exactly the files of layout.txt. Then builds a C program (as C99,
# warnings as errors) and a C++ program against the installed library, each
# through find_package(prfmod) and through pkg-config, each once with the
# shared and once with the static library, and runs all eight on a profile
# that they read and change. Last, it builds the C program with README's
# pkg-config command for a prefix the loader does not search, and runs it
# with nothing else to find the library.
#
# usage: install_consumer_test.sh BUILD_DIR CONSUMER_SOURCE_DIR LAYOUT LIBDIR VERSION CONFIG CC CXX README
# CFLAGS, CXXFLAGS and LDFLAGS from the environment reach every consumer
# build (a sanitizer build's library needs its run time linked in).
set -euo pipefail
build=$1 consumer_src=$2 layout=$3 libdir=$4 version=$5 config=$6 cc=$7 cxx=$8 readme=$9

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install"; }

# expected COMPONENT_REGEX: the paths of layout.txt for those components.
expected() {
  awk -v want="$1" '!/^#/ && NF == 2 && $1 ~ "^(" want ")$" {print $2}' "$layout" |
    sed -e "s|LIBDIR|$libdir|; s|VERSION|$version|; s|CONFIG|$config|" | sort
}
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
if [ "$installed" != "$(expected 'tool|lib|dev')" ]; then
  diff <(expected 'tool|lib|dev') <(printf '%s\n' "$installed") >&2 || true
  fail "the installed files differ from layout.txt (< expected, > installed)"
fi
[ -x "$prefix/bin/prfmod" ] || fail "bin/prfmod is not executable"
[ "$(readlink "$prefix/$libdir/libprfmod.so.1")" = "libprfmod.so.$version" ] ||
  fail "libprfmod.so.1 does not lead to libprfmod.so.$version"

# The profile every consumer works on, written fresh for each: LF line ends
# in, CR LF line ends out.
profile=$scratch/app.ini
expected_out=$'host=build.example.org\nport=8081\nnumber=8081\nfile=app.ini dir=conf\\'
expected_ini=$'[server]\r\nhost=build.example.org\r\nport=8081\r\n\r\n[paths]\r\nspool=/tmp\r\n'

# run_consumer HOW EXE LINKED: runs the program; LINKED tells whether it
# must load libprfmod.so.1 from the prefix (shared: with the prefix's library
# directory in LD_LIBRARY_PATH; rpath: without) or not at all (static).
run_consumer() {
  local how=$1 exe=$2 linked=$3
  local loads run=(env LD_LIBRARY_PATH="$prefix/$libdir")
  [ "$linked" != rpath ] || run=(env -u LD_LIBRARY_PATH)
  loads=$("${run[@]}" ldd "$exe" | awk '$1 ~ /^libprfmod/ {print $3}')
  # A run path from the .pc file may reach the prefix through `..`.
  [ -z "$loads" ] || loads=$(realpath -s "$loads")
  case $linked in
    shared | rpath) [ "$loads" = "$prefix/$libdir/libprfmod.so.1" ] || fail "$how: loads '$loads'" ;;
    static) [ -z "$loads" ] || fail "$how: loads '$loads'" ;;
  esac
  printf '[server]\nhost=build.example.org\nport=80\n\n[paths]\nspool=/tmp\n' >"$profile"
  local out
  out=$("${run[@]}" "$exe" "$profile") || fail "$how: the consumer failed"
  [ "$out" = "$expected_out" ] || fail "$how: the consumer printed '$out'"
  [ "$(cat "$profile"; echo x)" = "${expected_ini}x" ] ||
    fail "$how: the profile holds $(od -c "$profile")"
  echo "$how: ok"
}

# 1. find_package(prfmod CONFIG) through CMAKE_PREFIX_PATH: a C project and a
# C++ project, each linking prfmod::core and prfmod::core_static.
for lang in C CXX; do
  dir=$scratch/cmake-$lang
  cmake -S "$consumer_src" -B "$dir" -DCONSUMER_LANGUAGE=$lang \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
    -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "configuring the $lang consumer"; }
  found=$(sed -n 's/^prfmod_DIR:PATH=//p' "$dir/CMakeCache.txt")
  [ "$found" = "$prefix/$libdir/cmake/prfmod" ] ||
    fail "find_package found prfmod at '$found', not in the scratch prefix"
  cmake --build "$dir" >"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "building the $lang consumer with CMake"; }
  run_consumer "find_package, $lang, shared" "$dir/consumer_shared" shared
  run_consumer "find_package, $lang, static" "$dir/consumer_static" static
done

# 2. pkg-config, with no other .pc directory in the way: prfmod for the
# shared library, prfmod-static for the static one.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
for pc in prfmod:shared prfmod-static:static; do
  flags=$(pkg-config --cflags --libs "${pc%%:*}") || fail "pkg-config knows no ${pc%%:*}"
  # shellcheck disable=SC2086  # the flags are words
  "$cc" ${CFLAGS:-} -std=c99 -Wall -Wextra -pedantic -Werror "$consumer_src/consumer.c" $flags \
    ${LDFLAGS:-} -o "$scratch/c-${pc#*:}" || fail "building the C consumer with pkg-config ${pc%%:*}"
  run_consumer "pkg-config ${pc%%:*}, C" "$scratch/c-${pc#*:}" "${pc#*:}"
  # shellcheck disable=SC2086
  "$cxx" ${CXXFLAGS:-} -std=c++11 -Wall -Wextra -pedantic -Werror "$consumer_src/consumer.cpp" $flags \
    ${LDFLAGS:-} -o "$scratch/cxx-${pc#*:}" || fail "building the C++ consumer with pkg-config ${pc%%:*}"
  run_consumer "pkg-config ${pc%%:*}, C++" "$scratch/cxx-${pc#*:}" "${pc#*:}"
done

# 3. README's command for a prefix that the loader does not search, word for
# word, with `cc` standing for this build's C compiler and flags.
readme_cc=$(grep -m1 '^cc app\.c .*-Wl,-rpath' "$readme") || fail "README gives no command with a run path"
mkdir "$scratch/readme"
cp "$consumer_src/consumer.c" "$scratch/readme/app.c"
# shellcheck disable=SC2086  # the flags are words
cc() { "$cc" ${CFLAGS:-} "$@" ${LDFLAGS:-}; }
(cd "$scratch/readme" && eval "$readme_cc") || fail "README's command failed: $readme_cc"
run_consumer "README's pkg-config command" "$scratch/readme/app" rpath
