#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, asking apt-get only
# for the ones that are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  libturbojpeg0-dev libjpeg62-turbo-dev liblodepng-dev libtiff-dev libstb-dev libraw-dev
  # Debian 12's libheif1 links its codecs itself: libde265 and x265 (HEVC), dav1d and aom (AV1).
  # libde265's own headers decode the tiles of a grid one by one.
  libheif-dev libde265-dev libwebp-dev
  # Ratings, labels and capture times (XMP sidecars, EXIF); exiftool checks them independently.
  libexiv2-dev libimage-exiftool-perl
  libgtest-dev libbenchmark-dev
  clang libclang-rt-dev clang-format
  fonts-dejavu-core xvfb xauth
  dpkg-dev file desktop-file-utils appstream xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt_get=(apt-get)
else
  apt_get=(sudo apt-get)
fi
export DEBIAN_FRONTEND=noninteractive
"${apt_get[@]}" update
"${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
