#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/screenshot.png: the real window under Xvfb after a batch of three
# small movies in Chinese, its original language (with docs/screenshot-end.png,
# the end message over it, docs/screenshot-running.png, the window while the
# first movie is written, and docs/screenshot-about.png, the About box), and
# the same in English (docs/screenshot-en*.png), as a zh_CN and an en_US
# desktop show them. The run keeps going past a failure, and the second movie
# fails: at 28 GB its image would not fit on the BD-25 the size limit names.
# Needs xvfb, xauth and a Chinese font (fonts-wqy-microhei); see tools/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
out_en=${out%.png}-en.png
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
movie "Big Buck Bunny (2008)" 1500
movie "流浪地球 The Wandering Earth" 200
movie "Mr. Bean's Holiday" 28000
mkdir -p "$work/config/Ostrail"
printf '[Ostrail]\nISOPath=%s\nForceBDMVFolder=1\nSpaceToDot=0\nKeepGoing=1\nMaxImageSize=BD-25\n' "$work/iso" \
  >"$work/config/Ostrail/Ostrail.ini"

mkdir -p "$(dirname "$out")"
shoot() { # picture, locale
  rm -rf "$work/iso"
  env LANG="$2" LC_ALL= LC_MESSAGES= LANGUAGE= xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" \
    ./build/tests/ui/ostrail-screenshot "$1" "$work/config" "$work/movies"
  echo "wrote $1"
}
shoot "$out" zh_CN.UTF-8
shoot "$out_en" en_US.UTF-8
