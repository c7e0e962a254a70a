#!/usr/bin/env bash
# Extracts real photographs (JPEG) from Debian's wallpaper packages into a folder for the
# benchmarks, and fills it to 40 files by numbered copies:
#   scripts/get-bench-photos.sh [folder = build/bench-photos]
# Needs apt-get (the packages are downloaded, not installed) and dpkg-deb.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-build/bench-photos}
packages=(mate-backgrounds ukui-wallpapers lomiri-wallpapers-20.04)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt-get downloads as its own user
(cd "$work" && apt-get download "${packages[@]}" >/dev/null)
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done

mkdir -p "$target"
mapfile -t photos < <(find "$work/root" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
[ ${#photos[@]} -gt 0 ] || { echo "no photographs found in ${packages[*]}" >&2; exit 1; }
for i in $(seq 0 39); do
  cp "${photos[$((i % ${#photos[@]}))]}" "$(printf '%s/photo%02d.jpg' "$target" $((i + 1)))"
done
echo "${#photos[@]} photographs as 40 files in $target"
