#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How panels and task switchers know the window on X11: the installed
# `ostrail` started under Xvfb from a scratch prefix (in XDG_DATA_DIRS, as
# /usr/local is) must carry the installed theme icon (_NET_WM_ICON, in the
# sizes installed) and have the window class the menu entry's StartupWMClass
# gives, by which desktops find the entry, its name and its icon. (On Wayland
# the application id, the menu entry's name, does that; Qt 6.4 puts no such
# name on an X11 window.)
# Usage: window_identity_test.sh BUILD_DIR WINDOW_PROGRAM_BUILT(yes|no)
set -uo pipefail
# shellcheck source=tests/packaging/xvfb_display.sh
source "$(dirname "$0")/xvfb_display.sh"
build=$1
[ "$2" = yes ] || { echo "SKIP: the window program is not built"; exit 77; }

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; [ -s "${work:-/nonexistent}/ostrail.log" ] && sed 's/^/ostrail: /' "$work/ostrail.log" >&2; exit 1; }
for tool in Xvfb xdotool xprop; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (tools/install-deps.sh installs it)"
done

work=$(mktemp -d /tmp/ostrail-window.XXXXXX)
xvfb_pid=
ostrail_pid=
cleanup() {
  [ -n "$ostrail_pid" ] && kill "$ostrail_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
entry=$prefix/share/applications/org.example.ostrail.desktop
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || fail "the menu entry $entry names no StartupWMClass"

start_display "$work"

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
env -i HOME="$work/home" DISPLAY="$DISPLAY" LANG=C.UTF-8 PATH="$prefix/bin:/usr/bin:/bin" QT_QPA_PLATFORM=xcb \
  XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_DATA_DIRS="$prefix/share:/usr/share" \
  "$prefix/bin/ostrail" >"$work/ostrail.log" 2>&1 &
ostrail_pid=$!

window=
for _ in $(seq 200); do
  window=$(xdotool search --onlyvisible --pid "$ostrail_pid" 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$ostrail_pid" 2>/dev/null || fail "ostrail ended before it showed its window"
  sleep 0.1
done
[ -n "$window" ] || fail "ostrail showed no window within 20 s"

# WM_CLASS(STRING) = "instance", "class"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
[ "$class" = "$wm_class" ] || fail "the window's class is '$class', the menu entry's StartupWMClass '$wm_class'"
# _NET_WM_ICON(CARDINAL) = 	Icon (48 x 48): ... one block per size, as xprop draws it.
sizes=$(xprop -id "$window" _NET_WM_ICON | grep -oE 'Icon \([0-9]+ x [0-9]+\)' | grep -oE '[0-9]+ x [0-9]+' | sort -u)
[ -n "$sizes" ] || fail "the window has no icon"
echo "window class $class; icon sizes: $(tr '\n' ' ' <<<"$sizes")"
# Qt takes the sizes of the theme icon it found: those the package installs.
while read -r size; do
  [ -f "$prefix/share/icons/hicolor/${size// /}/apps/ostrail.png" ] ||
    fail "the window icon has a ${size// /} image, a size the installed theme icon lacks"
done <<<"$sizes"
echo "window identity ok"
