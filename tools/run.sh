#!/usr/bin/env bash
# Installs the dependencies, builds Ostrail and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
exec ./build/src/cli/ostrail-cli "$@"
