#!/usr/bin/env bash
# Builds prfmod and shows it at work: a read, a set and a section listing,
# then a command file, all on a scratch copy of examples/sample.ini (the
# shipped file is never changed). Run from anywhere in a fresh clone.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset release >/dev/null
cmake --build --preset release --target prfmod -j2
prfmod=$top/build/release/src/prfmod

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/sample.ini examples/sample.cmd "$work"/
cd "$work"

# Echoes the command, runs it, and shows its exit status. The banner that
# prfmod writes to the error stream is shown as it comes.
show() {
  echo
  printf '$ prfmod'
  printf ' %q' "$@"
  echo
  local rc=0
  "$prfmod" "$@" || rc=$?
  echo "(exit status $rc)"
}

show sample.ini General Title
show sample.ini Schedule Start=23:00
show sample.ini Schedule Start
show sample.ini Schedule
show sample.ini Schedule Retries 3
show sample.ini Schedule Retries

echo
echo "\$ cat sample.cmd"
cat sample.cmd
show @sample.cmd
