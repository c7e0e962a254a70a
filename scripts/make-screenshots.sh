#!/usr/bin/env bash
# Installs what is missing, builds the screenshot programs and takes the screenshots under a
# virtual display: the grid in each view mode and the whole window on a generated folder, and the
# README's pictures on real photographs (the benchmark set: the grid in two view modes and the
# loupe), scaled and reduced to 256 colours to stay small.
# Usage: make-screenshots.sh [OUTPUT-FOLDER, default screenshots]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if ! command -v convert >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then apt_get=(apt-get); else apt_get=(sudo apt-get); fi
  DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y --no-install-recommends imagemagick
fi
out=${1:-screenshots}
mkdir -p "$out"
# The test command's build folder and options, so that neither run rebuilds the other's work.
cmake -S . -B build -DVISTREL_SANITIZE= -DVISTREL_TESTS=ON -DVISTREL_WIDGETS=ON -DVISTREL_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target grid_screenshots app_screenshot
xvfb-run -a build/grid_screenshots "$out/"
xvfb-run -a build/app_screenshot "$out/app.png"

# The README's pictures (docs/screenshot*.png are copies of these).
photos=build/bench-photos
[ -f "$photos/photo01.jpg" ] || scripts/get-bench-photos.sh "$photos"
shoot=$(mktemp -d)
trap 'rm -rf "$shoot"' EXIT
# The photographs among the wallpapers (the others are drawings), in the set's order.
for n in 04 11 12 13 14 15 16 17 18 19 20 22; do cp "$photos/photo$n.jpg" "$shoot/"; done
shot() {
  local file=$1
  shift
  xvfb-run -a -s "-screen 0 1600x1000x24" build/app_screenshot "$out/$file" "$shoot" \
    --columns 4 --zoom 1 --size 1200x640 "$@"
  convert "$out/$file" -resize 1000x -colors 256 "PNG8:$out/$file"
}
shot screenshot.png --mode center-crop
shot screenshot-full-thumbnail.png --mode full-thumbnail
shot screenshot-loupe.png --mode full-thumbnail --loupe 7
