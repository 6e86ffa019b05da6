#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The FileManager-Actions file in a running PCManFM, as an LXDE user gets it:
# the build installed with DESTDIR, PCManFM started under Xvfb with `ostrail`
# on PATH and the installed tree in XDG_DATA_DIRS (where libfm's action module
# reads file-manager/actions/), two movie folders selected and the context
# menu opened over and over. PCManFM must stay alive throughout, and the
# Ostrail item on the menu must start `ostrail` with exactly the two folders.
# A stand-in named ostrail comes first on PATH and records its arguments, so
# no window opens.
# Usage: pcmanfm_test.sh BUILD_DIR [ACTION_FILE]
#   ACTION_FILE replaces the installed action file, to show that the test
#   catches a file PCManFM cannot take.
set -uo pipefail
# shellcheck source=tests/packaging/xvfb_display.sh
source "$(dirname "$0")/xvfb_display.sh"
build=$1
replacement=${2:-}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; [ -s "${work:-/nonexistent}/pcmanfm.log" ] && sed 's/^/pcmanfm: /' "$work/pcmanfm.log" >&2; exit 1; }

for tool in pcmanfm xdotool Xvfb; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (tools/install-deps.sh installs it)"
done
# PCManFM offers actions only through this module.
compgen -G '/usr/lib/*/libfm/modules/gtk-menu-actions.so' >/dev/null ||
  skip "libfm's action module is not installed (libfm-modules)"

work=$(mktemp -d /tmp/ostrail-pcmanfm.XXXXXX)
xvfb_pid=
pcmanfm_pid=
cleanup() {
  [ -n "$pcmanfm_pid" ] && kill "$pcmanfm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
action=$root/usr/share/file-manager/actions/org.example.ostrail.desktop
[ -f "$action" ] || fail "no action file at $action"
[ -z "$replacement" ] || cp "$replacement" "$action"

mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/ostrail.args.tmp" && mv "%s/ostrail.args.tmp" "%s/ostrail.args"\n' \
  "$work" "$work" "$work" >"$work/bin/ostrail"
chmod +x "$work/bin/ostrail"

movies=("$work/movies/Heat (1995)" "$work/movies/Schindler's List")
for movie in "${movies[@]}"; do mkdir -p "$movie/BDMV/STREAM"; done

start_display "$work"

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
env -i HOME="$work/home" DISPLAY="$DISPLAY" LANG=C.UTF-8 PATH="$work/bin:$root/usr/bin:/usr/bin:/bin" \
  XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_DIRS=/etc/xdg \
  XDG_DATA_DIRS="$root/usr/share:/usr/share" \
  pcmanfm "$work/movies" >"$work/pcmanfm.log" 2>&1 &
pcmanfm_pid=$!

alive() { kill -0 "$pcmanfm_pid" 2>/dev/null || fail "PCManFM died $1 ($(wait "$pcmanfm_pid"; echo "status $?"))"; }
# PCManFM's own windows on the screen: the main window, plus one while a menu is open.
windows() { xdotool search --onlyvisible --pid "$pcmanfm_pid" 2>/dev/null | wc -l; }
wait_windows() { # at least N, within 10 s
  for _ in $(seq 100); do [ "$(windows)" -ge "$1" ] && return 0; kill -0 "$pcmanfm_pid" 2>/dev/null || return 1; sleep 0.1; done
  return 1
}

wait_windows 1 || { alive "at start"; fail "PCManFM showed no window"; }
window=$(xdotool search --onlyvisible --pid "$pcmanfm_pid" | head -1)
sleep 1 # the folder is listed after the window appears
alive "while it listed the movies"

# No window manager: a click gives the folder view the keyboard (and, on
# empty space, clears the selection); Ctrl+A then selects the two movies.
select_movies() {
  xdotool mousemove --window "$window" 400 300 click 1 && sleep 0.3 && xdotool key ctrl+a && sleep 0.3
}
for round in 1 2 3 4 5; do
  select_movies
  xdotool key Menu
  wait_windows 2 || { alive "opening the menu for two folders (round $round)"; fail "no menu opened (round $round)"; }
  xdotool key Escape
  sleep 0.3
  alive "after the menu for two folders (round $round)"
  # The menu of the folder itself, from its empty space.
  xdotool mousemove --window "$window" 400 300 click 3
  wait_windows 2 || { alive "opening the folder's menu (round $round)"; fail "no folder menu opened (round $round)"; }
  xdotool key Escape
  sleep 0.3
  alive "after the folder's menu (round $round)"
done

# Choose the item: actions sit just above Properties, the last item, and Up
# from a fresh menu starts at the bottom.
select_movies
xdotool key Menu
wait_windows 2 || fail "no menu opened for the item"
xdotool key Up Up Return
for _ in $(seq 50); do [ -f "$work/ostrail.args" ] && break; sleep 0.1; done
[ -f "$work/ostrail.args" ] || fail "choosing the item above Properties did not start ostrail (is the item on the menu?)"
[ "$(cat "$work/ostrail.args")" = "$(printf '%s\n' "${movies[@]}")" ] ||
  fail "ostrail got $(cat "$work/ostrail.args") instead of the two movie folders"
sleep 0.5
alive "after the item was chosen"
echo "PCManFM ok"
