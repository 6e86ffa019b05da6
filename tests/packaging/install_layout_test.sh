#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `cmake --install` into a scratch prefix: the programs, a valid menu entry
# that takes folders, the icon in every size it claims (hicolor theme), a valid
# software-centre entry, the manual pages, the bash completion and the
# documentation. A build of the command line alone installs none of the
# window's files. In a cross build the installed programs run through the
# emulator named by OSTRAIL_EMULATOR (its words, space-separated).
# Usage: install_layout_test.sh BUILD_DIR WINDOW_PROGRAM_BUILT(yes|no)
set -euo pipefail
build=$1
window=$2
read -ra emulator <<<"${OSTRAIL_EMULATOR:-}"
prefix=$(mktemp -d /tmp/ostrail-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
# The options a program's --help lists in its option rows (-o, --keep-going,
# ...); prose may name another program's options (fusermount3 -u).
options_of() { "${emulator[@]}" "$1" --help | grep -E '^ +-' | grep -oE -- '(^|[[ |,])--?[a-z][a-z-]*' | sed 's/^[[ |,]//' | sort -u; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# Read whole: a reader that stops early ends a long --help by SIGPIPE.
grep -q '^Usage:' <<<"$("${emulator[@]}" "$prefix/bin/ostrail-cli" --help)" || fail "ostrail-cli --help printed no usage"
window_files=(bin/ostrail share/applications share/metainfo share/icons share/kio share/nemo share/file-manager
              share/doc/ostrail share/man/man1/ostrail.1.gz)
if [ "$window" = yes ]; then
  [ -x "$prefix/bin/ostrail" ] || fail "the window program was built but not installed"
else
  for file in "${window_files[@]}"; do
    [ ! -e "$prefix/$file" ] || fail "the command line alone was built, yet $prefix/$file was installed"
  done
fi

# The menu entry, the software-centre entry and the icons.
window_layout() {
  desktop=$prefix/share/applications/org.example.ostrail.desktop
  [ -f "$desktop" ] || fail "no menu entry at $desktop"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
  else
    echo "note: desktop-file-validate not installed, menu entry not validated"
  fi
  grep -qx "Exec=ostrail %F" "$desktop" || fail "the menu entry does not start ostrail"
  grep -qx 'Icon=ostrail' "$desktop" || fail "the menu entry does not name the ostrail icon"
  grep -q '^Name\[zh_CN\]=' "$desktop" || fail "the menu entry has no Chinese name"
  grep -qx 'TryExec=ostrail' "$desktop" || fail "the menu entry's TryExec is not the bare program name"
  # Folders reach Ostrail through the file managers' actions; a MimeType would
  # make it the default folder opener on desktops that set none.
  ! grep -q '^MimeType=' "$desktop" || fail "the menu entry claims a MIME type"

  metainfo=$prefix/share/metainfo/org.example.ostrail.metainfo.xml
  [ -f "$metainfo" ] || fail "no software-centre entry at $metainfo"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --pedantic --no-net --explain "$metainfo" || fail "appstreamcli rejects $metainfo"
  else
    echo "note: appstreamcli not installed, software-centre entry not validated"
  fi
  grep -q '<launchable type="desktop-id">org.example.ostrail.desktop</launchable>' "$metainfo" ||
    fail "the software-centre entry does not launch the menu entry"

  icons=$prefix/share/icons/hicolor
  grep -q '<svg' "$icons/scalable/apps/ostrail.svg" || fail "no scalable icon"
  for size in 32 48 256; do
    png=$icons/${size}x${size}/apps/ostrail.png
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    # PNG signature, then the IHDR chunk's width and height (big-endian, bytes 16-23).
    [ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
    width=$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 ))
    height=$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))
    [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}, not ${size}x${size}"
  done
}
if [ "$window" = yes ]; then
  window_layout
fi

# Each package's own documentation folder.
docs=(ostrail-cli/README.md ostrail-cli/copyright ostrail-cli/changelog.gz)
packages=(ostrail-cli)
if [ "$window" = yes ]; then
  docs+=(ostrail/README.md ostrail/copyright ostrail/changelog.gz ostrail/docs/screenshot.png
         ostrail/docs/screenshot-en.png)
  packages+=(ostrail)
fi
for file in "${docs[@]}"; do
  [ -f "$prefix/share/doc/$file" ] || fail "no $prefix/share/doc/$file"
done
for package in "${packages[@]}"; do
  gzip -t "$prefix/share/doc/$package/changelog.gz" || fail "$package/changelog.gz is not gzip"
  grep -q '^License: GPL-3.0-or-later$' "$prefix/share/doc/$package/copyright" ||
    fail "the copyright file of $package does not name the GPL 3 or later"
done

if command -v help2man >/dev/null; then
  for program in ostrail-cli $([ "$window" = yes ] && echo ostrail); do
    page=$prefix/share/man/man1/$program.1.gz
    [ -f "$page" ] || fail "no manual page $page"
    # The page's synopsis is the program's own usage: every option in it.
    text=$(zcat "$page" | MANWIDTH=200 man -l - 2>/dev/null)
    options=$(options_of "$prefix/bin/$program")
    [ -n "$options" ] || fail "$program --help names no option"
    for option in $options; do
      grep -q -- "$option" <<<"$text" || fail "the manual page of $program lacks $option"
    done
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z - 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns about the manual page of $program: $warnings"
    # Every file or folder the page names is part of this installation (the
    # page's own package, installed here under the prefix) or a system file
    # of a Debian package; paths below ~ are the user's own files. Lines too long to break, so no path is hyphenated.
    wide=$(zcat "$page" | LC_ALL=C.UTF-8 MANWIDTH=4000 man -l - 2>/dev/null)
    named=$(grep -oE '(^|[[:space:](])/[[:alnum:]._+/-]*[[:alnum:]_/]' <<<"$wide" | sed 's/^[[:space:](]//' | sort -u)
    [ -n "$named" ] || fail "the manual page of $program names no file (its README, at least)"
    for path in $named; do
      case "$path" in
        "$prefix"/*) [ -e "$path" ] || fail "the manual page of $program names $path, which was not installed" ;;
        *)
          # A system file of another package the program works with
          # (/etc/fuse.conf of fuse3, for mount's allow_other).
          owner=$(dpkg -S "$path" 2>/dev/null | cut -d: -f1)
          [ -n "$owner" ] || fail "the manual page of $program names $path, outside the installation under $prefix"
          echo "$program(1) names $path: of the system's $owner"
          continue ;;
      esac
      echo "$program(1) names $path: installed"
    done
  done
else
  echo "note: help2man not installed, no manual pages made"
fi

completion=$prefix/share/bash-completion/completions/ostrail-cli
[ -f "$completion" ] || fail "no bash completion at $completion"
bash -n "$completion" || fail "the bash completion is not valid bash"
for option in $(options_of "$prefix/bin/ostrail-cli"); do
  grep -qE -- "(^|[\" ])$option([\" ]|\$)" "$completion" || fail "the bash completion does not offer $option"
done
for command in $("${emulator[@]}" "$prefix/bin/ostrail-cli" --help | sed -n 's/^\(Usage:\|  or:\) *ostrail-cli \([a-z][a-z]*\) .*/\2/p' | sort -u); do
  grep -q "commands=.*\b$command\b" "$completion" || fail "the bash completion does not offer the command $command"
done
echo "install layout ok"
