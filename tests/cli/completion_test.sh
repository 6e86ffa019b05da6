#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion against the options ostrail-cli takes, both ways: every
# option a sub-command's --help lists is offered, and every option offered is
# taken by the program (with a value the completion offers for it); an option
# that takes a value has its next word skipped when counting FOLDER and IMAGE.
# Exit status 77 (skipped) without the bash-completion package.
# Usage: completion_test.sh OSTRAIL_CLI COMPLETION_FILE
set -uo pipefail
cli=$1
completion=$2
library=/usr/share/bash-completion/bash_completion
[ -f "$library" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
# shellcheck source=/dev/null
source "$library"
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d /tmp/ostrail-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Movies" "$work/out"
touch "$work/old.iso"
cd "$work" || exit 1
export XDG_CONFIG_HOME=$work/config

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What completing LINE (the cursor at its end) offers, sorted, one a line.
offered() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ostrail_cli ostrail-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

# The option names HELP_TEXT's "Options:" section lists (-q, --quiet, ...).
options_in_help() {
  sed -n '/^Options:$/,/^$/p' | grep -oE -- '^ +(-[a-z], )?--[a-z][a-z-]*(=[^ ]*)?' |
    sed 's/=.*//; s/,//' | tr ' ' '\n' | grep -- '^-' | sort -u
}

# Taking an option is shown by the program getting past it to its
# arguments: refused for the missing FOLDER/IMAGE, not for the option.
taken() {
  local command=$1 option=$2 value=$3 err
  if [ -n "$value" ]; then
    err=$("$cli" "$command" "$option" "$value" 2>&1 >/dev/null)
  else
    err=$("$cli" "$command" "$option" 2>&1 >/dev/null)
  fi
  [[ $err == *"expected a"* || $err == *"no FOLDER given"* ]]
}

# The program itself: its --help and --version.
top_help=$(printf '%s\n' "$("$cli" --help)" | options_in_help)
top_offered=$(offered "ostrail-cli -")
[ "$top_help" = "$top_offered" ] ||
  fail "ostrail-cli takes [$(echo $top_help)] but the completion offers [$(echo $top_offered)]"

for command in image batch verify mount; do
  help=$("$cli" "$command" --help) || fail "$command --help failed"
  accepted=$(options_in_help <<<"$help")
  [ -n "$accepted" ] || fail "$command --help lists no option"
  options=$(offered "ostrail-cli $command -")
  [ "$accepted" = "$options" ] ||
    fail "$command takes [$(echo $accepted)] but the completion offers [$(echo $options)]"
  for option in $options; do
    [[ $option == -h || $option == --help ]] && continue
    if grep -qE -- "(^| )$option(, --[a-z-]+)?=" <<<"$help" ||
      grep -qE -- "^  $option, --[a-z-]+=" <<<"$help"; then
      # A value the completion offers, else a plain word (a pattern).
      value=$(offered "ostrail-cli $command $option " | head -n1)
      taken "$command" "$option" "${value:-x}" ||
        fail "$command does not take $option ${value:-x}: $("$cli" "$command" "$option" "${value:-x}" 2>&1)"
      # Its value is not the first argument: FOLDER (image) or IMAGE (verify)
      # is still to come.
      case $command in
        image) want=$'Movies\nout' ;;
        verify) want=$'Movies\nold.iso\nout' ;;
        *) continue ;;
      esac
      got=$(offered "ostrail-cli $command $option v ")
      [ "$got" = "$want" ] || fail "after '$command $option v' the completion offers [$(echo $got)]"
    else
      taken "$command" "$option" "" ||
        fail "$command does not take $option: $("$cli" "$command" "$option" 2>&1)"
    fi
  done
done

[ "$failures" = 0 ] || exit 1
echo "completion and option tables agree"
