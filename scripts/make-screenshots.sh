#!/usr/bin/env bash
# Installs what is missing, builds the screenshot programs and takes the screenshots under a
# virtual display: the grid in each view mode and the whole window on a generated folder.
# Usage: make-screenshots.sh [OUTPUT-FOLDER, default screenshots]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
out=${1:-screenshots}
mkdir -p "$out"
# The test command's build folder and options, so that neither run rebuilds the other's work.
cmake -S . -B build -DVISTREL_SANITIZE= -DVISTREL_TESTS=ON -DVISTREL_WIDGETS=ON -DVISTREL_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target grid_screenshots app_screenshot
xvfb-run -a build/grid_screenshots "$out/"
xvfb-run -a build/app_screenshot "$out/app.png"
