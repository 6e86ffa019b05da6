#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the programs, a valid menu entry
# and the icon in every size it claims, in the hicolor theme.
# Usage: install_layout_test.sh BUILD_DIR WINDOW_PROGRAM_BUILT(yes|no)
set -euo pipefail
build=$1
window=$2
prefix=$(mktemp -d /tmp/ostrail-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

"$prefix/bin/ostrail-cli" --help | grep -q '^Usage:' || fail "ostrail-cli --help printed no usage"
if [ "$window" = yes ]; then
  [ -x "$prefix/bin/ostrail" ] || fail "the window program was built but not installed"
fi

desktop=$prefix/share/applications/ostrail.desktop
[ -f "$desktop" ] || fail "no menu entry at $desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
else
  echo "note: desktop-file-validate not installed, menu entry not validated"
fi
grep -qx 'Exec=ostrail' "$desktop" || fail "the menu entry does not start ostrail"
grep -qx 'Icon=ostrail' "$desktop" || fail "the menu entry does not name the ostrail icon"
grep -q '^Name\[zh_CN\]=' "$desktop" || fail "the menu entry has no Chinese name"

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
echo "install layout ok"
