#!/usr/bin/env bash
# Installs what is missing, builds Vistrel and starts it; its arguments go to the program
# (vistrel [FOLDER | IMAGE]).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-app -DVISTREL_TESTS=OFF -DVISTREL_BENCH=OFF >/dev/null
cmake --build build-app --target vistrel -j"$(nproc)"
exec build-app/vistrel "$@"
