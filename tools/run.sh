#!/usr/bin/env bash
# Installs the dependencies, builds Ostrail and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOSTRAIL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
# Without arguments the command-line front-end shows what it can do.
if [ $# -eq 0 ]; then set -- --help; fi
exec ./build/src/cli/ostrail-cli "$@"
