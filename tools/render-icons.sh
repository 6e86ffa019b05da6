#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the PNG sizes of the application icon from its SVG (needs librsvg2-bin).
# The PNGs are committed; run this after changing data/icons/ostrail.svg.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 32 48 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" ostrail.svg -o "${size}x${size}/ostrail.png"
done
