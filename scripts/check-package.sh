#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, installs it into a fresh prefix (by
# extracting it: no root needed, nothing touches the system), runs the installed program without a
# display and validates its desktop entry and AppStream metadata. Usage: check-package.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:?build folder}" && pwd)

echo "=== package $build_dir"
rm -rf "$build_dir/package"
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/package/vistrel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
case "$depends" in
  *libqt6widgets6*) ;;
  *) echo "the package does not depend on the Qt widgets library" >&2; exit 1 ;;
esac

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
dpkg-deb -x "$deb" "$prefix"
app="$prefix/usr/share/applications/app.vistrel.vistrel.desktop"
metainfo="$prefix/usr/share/metainfo/app.vistrel.vistrel.metainfo.xml"
for file in "$prefix/usr/bin/vistrel" "$app" "$metainfo" \
  "$prefix"/usr/share/icons/hicolor/{16x16,48x48,256x256}/apps/vistrel.png; do
  [ -s "$file" ] || { echo "missing from the package: ${file#"$prefix"}" >&2; exit 1; }
done

# --version and --help must answer without a display.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/usr/bin/vistrel" --version)
echo "installed program: $version"
[ "$version" = "vistrel $(dpkg-deb -f "$deb" Version)" ] || { echo "wrong version" >&2; exit 1; }
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/usr/bin/vistrel" --no-such-option 2>/dev/null || status=$?
[ "$status" = 2 ] || { echo "a wrong option exits with $status, not 2" >&2; exit 1; }
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/usr/bin/vistrel" 2>/dev/null || status=$?
[ "$status" = 1 ] || { echo "without a display the program exits with $status, not 1" >&2; exit 1; }

desktop-file-validate "$app"

# Installing must leave the default folder opener alone: the entry offers images, never folders.
if grep -q '^MimeType=.*inode/directory' "$app"; then
  echo "the desktop entry claims folders" >&2
  exit 1
fi
# The installed entry offers exactly the types of the format table, and the README names every
# extension in it: the table walk's own check, run on the installed file.
tests="$build_dir/vistrel_core_tests"
[ -x "$tests" ] || { echo "missing $tests: configure with -DVISTREL_TESTS=ON" >&2; exit 1; }
VISTREL_DESKTOP_ENTRY="$app" "$tests" --gtest_brief=1 \
  --gtest_filter='FormatTable.DesktopEntryAndReadmeListTheTablesFormats' >/dev/null ||
  { echo "the desktop entry or the README disagrees with the format table" >&2; exit 1; }
data="$prefix/xdg"
mkdir -p "$data/applications" "$data/home" "$data/config"
cp "$app" "$data/applications/"
update-desktop-database "$data/applications"
opener=$(XDG_DATA_DIRS="$data:/usr/share" XDG_DATA_HOME="$data/home" XDG_CONFIG_HOME="$data/config" \
  xdg-mime query default inode/directory)
case "$opener" in
  *vistrel*) echo "installing makes Vistrel the default folder opener" >&2; exit 1 ;;
esac
echo "default folder opener with the package installed: ${opener:-none}"
appstreamcli validate --no-net --strict "$metainfo"
echo "=== package checked"
