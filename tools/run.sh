#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the dependencies, builds Ostrail and starts the window. Without a
# display the program says so and shows the command line's usage instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOSTRAIL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
exec ./build/src/app/ostrail "$@"
