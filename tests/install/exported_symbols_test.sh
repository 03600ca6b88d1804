#!/usr/bin/env bash
# The shared library exports the public API and nothing else: every function
# and object that the public headers mark PRFMOD_API, and the members of
# INI_String, which C++ programs call. The static library, which a program
# links whole into its own namespace, defines no other external name outside
# prfmod:: (and the C++ library's own).
#
# usage: exported_symbols_test.sh SHARED_LIBRARY INCLUDE_DIR STATIC_LIBRARY
set -euo pipefail
lib=$1 include=$2 archive=$3

# The names declared PRFMOD_API, read from the declarations: the word before
# the first '(' or '['.
declared=$(cat "$include"/prfmod/*.h |
  sed -n 's/^PRFMOD_API [^([]*[ *]\([A-Za-z_][A-Za-z0-9_]*\) *[([].*/\1/p' | sort -u)
[ -n "$declared" ] || { echo "FAIL: no PRFMOD_API declaration found in $include" >&2; exit 1; }
members='INI_String::INI_String()
INI_String::INI_String(char const*)
INI_String::IsAppTag(char*) const
INI_String::IsValue(char*, char*) const
INI_String::SetLine(char const*)'
expected=$(printf '%s\n%s\n' "$declared" "$members" | sort -u)

# A sanitizer build adds markers of its own (__odr_asan.validOtherChars and
# the like), which are not the library's.
exported=$(nm -D --defined-only -C "$lib" | sed 's/^[0-9a-f]* [A-Za-z] //' |
  grep -Ev '^__(odr_asan|asan|ubsan|sancov)' | sort -u)
if [ "$exported" != "$expected" ]; then
  echo "FAIL: $lib exports other names than the public API (< expected, > exported)" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$exported") >&2 || true
  exit 1
fi
printf '%s\n' "$exported"

# typeinfo, vtables and guard variables are named after what they belong to;
# DW.ref.* are the compiler's references to the personality routine; an
# instance of a C++ library function template (in a build without inlining)
# may start with its return type. A C++ overload of a public function (an
# inline one the headers add, given a body of its own in a build without
# inlining) counts as that function.
outside=$(nm -g --defined-only -C "$archive" | sed -n 's/^[0-9a-f]* [A-Za-z] //p' |
  sed -E 's/^(typeinfo name for|typeinfo for|vtable for|guard variable for) //' |
  grep -Ev '^([^(]* )?(prfmod|std|__gnu_cxx)::|^DW\.ref\.|^__(odr_asan|asan|ubsan|sancov)' |
  sed -E 's/^([A-Za-z_][A-Za-z0-9_]*)\(.*\)$/\1/' | sort -u)
if [ "$outside" != "$expected" ]; then
  echo "FAIL: $archive defines names outside prfmod:: that are not the public API (< expected, > defined)" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$outside") >&2 || true
  exit 1
fi
