#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual page of ostrail-cli, as `man` shows it: an OPTIONS section with
# one part per command holding every option that command's --help lists and
# every exit status it names (141 among them, but for mount, which every
# signal unmounts cleanly).
# Usage: man_page_test.sh OSTRAIL_CLI PAGE (.1, or .1.gz)
set -uo pipefail
cli=$1
page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$page" ] || fail "no manual page $page"
text=$(zcat -f "$page" | LC_ALL=C.UTF-8 MANWIDTH=200 man -l - 2>/dev/null) || fail "man cannot show $page"
grep -q '^OPTIONS$' <<<"$text" || fail "the manual page has no OPTIONS section"
options_part=$(sed -n '/^OPTIONS$/,/^[A-Z][A-Z ]*$/p' <<<"$text" | sed '$d')
for command in image batch verify mount; do
  # From this command's heading to the next command's.
  part=$(awk -v head="ostrail-cli $command [OPTION]" '
    index($0, head) { on = 1; print; next }
    on && /^   ostrail-cli [a-z]+ \[OPTION\]/ { exit }
    on { print }' <<<"$options_part")
  [ -n "$part" ] || fail "OPTIONS has no part for $command"
  help=$("$cli" "$command" --help)
  for option in $(sed -n '/^Options:$/,/^$/p' <<<"$help" | grep -oE -- '^ +(-[a-z], )?--[a-z][a-z-]*' |
    sed 's/,//' | tr ' ' '\n' | grep -- '^-'); do
    grep -qE -- "(^|[ ,])$option([ ,=]|\$)" <<<"$part" || fail "the manual page does not explain $command $option"
  done
  for status in $(sed -n '/^Exit status:$/,$p' <<<"$help" | grep -oE '^  [0-9][0-9, ]*[0-9]' | tr -d ','); do
    grep -qE "^ +([0-9]+, )*$status(,| |\$)" <<<"$part" || fail "the manual page does not explain $command's exit status $status"
  done
  # A mount ends cleanly, with status 0, by whichever signal unmounts it.
  [ "$command" = mount ] || grep -qE '^ +141 ' <<<"$part" ||
    fail "the manual page does not name $command's exit status 141"
done
echo "manual page ok"
