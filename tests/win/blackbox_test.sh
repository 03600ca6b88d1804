#!/usr/bin/env bash
# The real prfmod.exe under Wine against the Linux build of the same tree:
# every form of the help text, the command file and the operations of the
# manual, each on a fresh copy of the shipped sample profile. For each run
# the exit status, the profile's bytes and every other file must be the
# same; standard output and the error stream must carry the same lines, and
# on Windows every line end there must be CR LF.
#
# usage: blackbox_test.sh LINUX_PRFMOD WINDOWS_PRFMOD WINE_RUN EXAMPLES_DIR
set -uo pipefail

native=$1 windows=$2 wine_run=$3 examples=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 runs=0

fail() {
  echo "FAIL [$*]: $why"
  failures=$((failures + 1))
}

# check ARG...: runs both builds with the arguments ARG... and compares.
check() {
  rm -rf "$work/linux" "$work/windows"
  mkdir "$work/linux" "$work/windows"
  cp "$examples/sample.ini" "$examples/sample.cmd" "$work/bad.cmd" "$work/linux/"
  cp "$examples/sample.ini" "$examples/sample.cmd" "$work/bad.cmd" "$work/windows/"
  local linux_rc=0 windows_rc=0
  (cd "$work/linux" && "$native" "$@" >"$work/linux.out" 2>"$work/linux.err") || linux_rc=$?
  (cd "$work/windows" && "$wine_run" "$windows" "$@" >"$work/windows.out" 2>"$work/windows.err") || windows_rc=$?
  runs=$((runs + 1))
  if [ "$linux_rc" != "$windows_rc" ]; then
    why="status $windows_rc on Windows, $linux_rc on Linux"; fail "$@"
  fi
  if ! diff -r "$work/linux" "$work/windows" >/dev/null; then
    why="the files differ afterwards"; fail "$@"
  fi
  local stream
  for stream in out err; do
    # Every LF on Windows is part of a CR LF, and there is no other CR.
    if [ "$(tr -cd '\n' <"$work/windows.$stream" | wc -c)" != "$(grep -c $'\r$' "$work/windows.$stream")" ] ||
       [ "$(tr -cd '\r' <"$work/windows.$stream" | wc -c)" != "$(tr -cd '\n' <"$work/windows.$stream" | wc -c)" ]; then
      why="std$stream has a line end other than CR LF"; fail "$@"
    fi
    if ! cmp -s <(tr -d '\r' <"$work/windows.$stream") "$work/linux.$stream"; then
      why="std$stream differs: $(diff <(tr -d '\r' <"$work/windows.$stream") "$work/linux.$stream" | head -5)"
      fail "$@"
    fi
  done
}

# A command file whose second line cannot be what was meant.
printf 'sample.ini General Title\r\nsample.ini General Title=a  b\r\nsample.ini General Title=c\r\n' >"$work/bad.cmd"

# The help text, by every road to it.
check
check '?'
check '-?'
check '-?x' sample.ini General Title
check '?help' sample.ini
check sample.ini
check '--?'
# The command file.
check @sample.cmd
check -@sample.cmd sample.ini General Title=ignored
check @missing.cmd
check '@'
# Each operation of the manual.
check sample.ini General Title
check sample.ini Schedule Retries 3
check sample.ini Schedule Missing 'a default'
check sample.ini Schedule Missing
check sample.ini Schedule Start=23:00
check sample.ini General Verbose=
check sample.ini Schedule
check sample.ini Paths=
check sample.ini 'Mail Report' 'To=ops@example.com'
check sample.ini "'Mail" "Report'" To
check sample.ini New Key=value
check missing.ini General Title
check missing.ini General Title=1

# Options, reasons and JSON results: the same bytes on both hosts.
check --version
check --help
check --quiet sample.ini General Title
check --quiet sample.ini General Nope
check --json sample.ini General Title
check --json sample.ini Paths
check --json sample.ini Schedule Missing 'a default'
check --json sample.ini General Nope
check --json sample.ini General Title=x
check --json @sample.cmd
check --verbose sample.ini Genral Title
check --verbose sample.ini General Nope
check --verbose --jsno sample.ini General Title
check --verbose sample.ini General 'Title\' x
check --verbose @bad.cmd
check --json @bad.cmd
check -- @sample.cmd General Title
check -- '?x' General Title=1
check --

echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
