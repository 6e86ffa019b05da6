#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion of ostrail-cli, run the way bash runs it: sub-commands,
# options, the values of --udf-revision and --volume-name, folders for FOLDER
# and -o, .iso files (and folders to reach them) for IMAGE. Exit status 77
# (skipped) without the bash-completion package it builds on.
# Usage: bash_completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
library=/usr/share/bash-completion/bash_completion
[ -f "$library" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
# shellcheck source=/dev/null
source "$library"
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d /tmp/ostrail-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Movies/Film A" "$work/out"
touch "$work/old.iso" "$work/notes.txt"
cd "$work" || exit 1

failures=0
# What completing LINE (the cursor at its end) offers, sorted, one line.
offered() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ostrail_cli ostrail-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local got
  got=$(offered "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: '$1' offers '$got', expected '$2'" >&2
    failures=$((failures + 1))
  fi
}

expect "ostrail-cli " "--help --version -h batch image mount verify"
expect "ostrail-cli ba" "batch"
expect "ostrail-cli batch --k" "--keep-going"
expect "ostrail-cli batch --no-" "--no-complete-bdmv --no-share-ssif --no-space-to-dot --no-verify"
expect "ostrail-cli batch -o " "Movies out"
expect "ostrail-cli batch " "Movies out"
expect "ostrail-cli image " "Movies out"
expect "ostrail-cli image Movies " "Movies old.iso out"
expect "ostrail-cli image --volume-name auto Movies " "Movies old.iso out"
expect "ostrail-cli image --udf-revision 2" "2.00 2.01 2.50"
expect "ostrail-cli image --volume-name " "auto"
expect "ostrail-cli image --exclude " ""
expect "ostrail-cli mount " "Movies out"
expect "ostrail-cli mount -o " "allow_other ro"
expect "ostrail-cli mount --f" "--foreground"
expect "ostrail-cli verify " "Movies old.iso out"
expect "ostrail-cli verify old.iso " "Movies out"
expect "ostrail-cli verify --q" "--quiet"
expect "ostrail-cli verify --" "--complete-bdmv --exclude --help --json --quiet --volume-name"
expect "ostrail-cli verify --volume-name " "auto"
expect "ostrail-cli batch --s" "--skip-existing --space-to-dot"
expect "ostrail-cli batch --claim-timeout " "10m 1h 30s"
expect "ostrail-cli batch --claim-timeout 10m " "Movies out"
expect "ostrail-cli batch --volume-name " "BDAREA auto"
expect "ostrail-cli batch --output " "Movies out"
expect "ostrail-cli image --udf-revision=1" "1.02 1.50"

[ "$failures" = 0 ] || exit 1
echo "bash completion ok"
