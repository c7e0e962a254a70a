#!/usr/bin/env bash
# Installs what is missing, builds Vistrel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-app -DVISTREL_TESTS=OFF -DVISTREL_BENCH=OFF >/dev/null
cmake --build build-app --target vistrel -j"$(nproc)"
exec build-app/vistrel "$@"
