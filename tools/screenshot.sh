#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/screenshot.png: the real window under Xvfb after a batch of three
# small movies (and docs/screenshot-end.png with the end message over it).
# Needs xvfb, xauth and a Chinese font (fonts-wqy-microhei); see tools/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
for tool in xvfb-run xauth; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (apt-get install xvfb xauth)" >&2; exit 1; }
done
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOSTRAIL_BUILD_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)" --target ostrail-screenshot

work=$(mktemp -d /tmp/ostrail-screenshot.XXXXXX)
trap 'rm -rf "$work"' EXIT
movie() { # folder, stream size in MiB (sparse: quick to make, read as zeros)
  mkdir -p "$work/movies/$1/BDMV/STREAM" "$work/movies/$1/BDMV/PLAYLIST"
  truncate -s "${2}M" "$work/movies/$1/BDMV/STREAM/00000.m2ts"
  printf 'MPLS0200' >"$work/movies/$1/BDMV/PLAYLIST/00000.mpls"
}
movie "Big Buck Bunny (2008)" 300
movie "流浪地球 The Wandering Earth" 200
movie "Mr. Bean's Holiday" 100
mkdir -p "$work/config/Ostrail"
printf '[Ostrail]\nISOPath=%s\nForceBDMVFolder=1\nSpaceToDot=0\n' "$work/iso" >"$work/config/Ostrail/Ostrail.ini"

mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" \
  ./build/tests/ui/ostrail-screenshot "$out" "$work/config" "$work/movies"
echo "wrote $out"
