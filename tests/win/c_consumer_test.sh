#!/usr/bin/env bash
# The public headers as C under mingw-w64, and the static library linked into
# a C program: the install tests' consumer, cross-built, run under Wine.
# usage: c_consumer_test.sh EMULATOR CONSUMER_EXE WORKDIR
set -euo pipefail
emulator=$1 consumer=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"
printf '[server]\nhost=build.example.org\nport=80\n\n[paths]\nspool=/tmp\n' >app.ini
out=$("$emulator" "$consumer" app.ini | tr -d '\r')
expected_out=$'host=build.example.org\nport=8081\nnumber=8081\nfile=app.ini dir=conf\\'
# The profile has LF line ends, and keeps them.
expected_ini=$'[server]\nhost=build.example.org\nport=8081\n\n[paths]\nspool=/tmp\n'
[ "$out" = "$expected_out" ] || { echo "the consumer printed '$out'" >&2; exit 1; }
[ "$(cat app.ini; echo x)" = "${expected_ini}x" ] || { echo "the profile is not as expected" >&2; exit 1; }
