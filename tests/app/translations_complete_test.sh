#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# translations_complete_test.sh LUPDATE LRELEASE SRC_DIR SOURCES_LIST TS_FILE...
#
# Each translation is complete and current: lupdate, run over the window's
# sources (SOURCES_LIST, one file a line) into a scratch copy of TS_FILE,
# finds no text the file lacks (it would add it unfinished) and none the
# sources no longer hold (it would keep it as vanished), and lrelease
# reports no unfinished entry in TS_FILE itself.
set -euo pipefail
lupdate=$1 lrelease=$2 src=$3 sources=$4
shift 4
work=$(mktemp -d /tmp/ostrail-translations.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
for ts in "$@"; do
  scratch=$work/$(basename "$ts")
  cp "$ts" "$scratch"
  if ! "$lupdate" -locations none -I "$src" "@$sources" -ts "$scratch" >"$work/lupdate.log" 2>&1; then
    cat "$work/lupdate.log"
    echo "FAIL: lupdate failed on $ts"
    exit 1
  fi
  if grep -q 'type="unfinished"\|type="vanished"\|type="obsolete"' "$scratch"; then
    echo "FAIL: $ts is not current with the sources; what lupdate changed:"
    diff -u "$ts" "$scratch" || true
    status=1
  fi
  if grep -i 'warning\|error' "$work/lupdate.log"; then
    echo "FAIL: lupdate warns about the sources (above)"
    status=1
  fi
  "$lrelease" "$ts" -qm "$work/check.qm" >"$work/lrelease.log" 2>&1 || { cat "$work/lrelease.log"; exit 1; }
  cat "$work/lrelease.log"
  if ! grep -q 'Generated [0-9]* translation(s) ([0-9]* finished and 0 unfinished)' "$work/lrelease.log"; then
    echo "FAIL: $ts has unfinished entries"
    status=1
  fi
done
exit "$status"
