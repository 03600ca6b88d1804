#!/usr/bin/env bash
# The manual's SYNOPSIS must list the usage forms exactly as the help text
# of the built command prints them, in the same order.
#
# usage: manual_synopsis_test.sh PRFMOD MANUAL_PAGE
set -euo pipefail
prfmod=$1 manual=$2

# The help text's forms: the lines "     PRFMOD <form>".
help_forms=$("$prfmod" 2>/dev/null | sed -n 's/^     PRFMOD //p')

# The manual's forms: each line after a .Nm in SYNOPSIS, read as mdoc
# (Ar and Cm only style their words, Ns joins two words). The optional
# help form (.Op) has no line of its own in the help text.
manual_forms=$(awk '
  /^\.Sh / { in_synopsis = ($2 == "SYNOPSIS"); next }
  in_synopsis && prev == ".Nm" && $1 != ".Op" {
    out = ""; join = 1
    for (i = 1; i <= NF; i++) {
      if ($i == ".Ar" || $i == "Ar" || $i == ".Cm" || $i == "Cm") continue
      if ($i == "Ns") { join = 1; continue }
      out = out (join ? "" : " ") $i; join = 0
    }
    print out
  }
  { prev = $0 }' "$manual")

if [ -z "$help_forms" ] || [ "$help_forms" != "$manual_forms" ]; then
  echo "FAIL: the manual's SYNOPSIS and the help text differ" >&2
  diff <(printf '%s\n' "$help_forms") <(printf '%s\n' "$manual_forms") >&2 || true
  exit 1
fi
printf '%s\n' "$manual_forms"
