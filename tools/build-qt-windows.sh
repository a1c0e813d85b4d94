#!/usr/bin/env bash
# Cross-builds Qt's base (Core, Gui, Widgets, Test, the Windows and offscreen platform plugins)
# for 64-bit Windows from Debian's source of qt6-base, with the project's mingw-w64 toolchain and
# Debian's host Qt tools, and installs it into a prefix outside the repository.
#   tools/build-qt-windows.sh [prefix, default $FENWYRD_QT_WINDOWS or /opt/fenwyrd/qt6-mingw-6.4.2]
# Does nothing when the prefix is already complete. The build folder is build-qt-windows in the
# repository (ignored by git); delete it once the prefix is installed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/qt-windows.sh"
prefix=$(realpath -m "${1:-$FENWYRD_QT_WINDOWS}")
work="$top/build-qt-windows"

if qt_windows_complete "$prefix"; then
  echo "Qt for Windows is already in $prefix"
  exit 0
fi

# The host tools (moc, rcc, uic) must be the very version of the source.
"$top/tools/install-packages.sh" qt6-base-dev qt6-base-dev-tools dpkg-dev g++-mingw-w64-x86-64-posix \
  cmake ninja-build wine wine64
version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# deb-src entries made from the machine's own Debian source lists (same URIs, suites and
# components), so the source comes from where the binary packages come from.
add_source_entries() {
  local list=/etc/apt/sources.list.d/fenwyrd-deb-src entries=""
  if [ -e /etc/apt/sources.list ]; then
    entries=$(sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list)
    [ -z "$entries" ] || printf '%s\n' "$entries" | "${as_root[@]}" tee "$list.list" >/dev/null
  fi
  if [ -e /etc/apt/sources.list.d/debian.sources ]; then
    entries+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      /etc/apt/sources.list.d/debian.sources | "${as_root[@]}" tee "$list.sources")
  fi
  [ -n "$entries" ] || { echo "No Debian source list to make a deb-src entry from" >&2; exit 1; }
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
}

mkdir -p "$work"
cd "$work"
# apt-get source unpacks into qt6-base-<upstream version>.
upstream=${version#*:}
source_dir="$work/qt6-base-${upstream%-*}"
if [ ! -e "$source_dir/.fenwyrd-unpacked" ]; then
  rm -rf "$source_dir" ./qt6-base_*
  apt-get source --only-source --download-only "qt6-base=$version" >/dev/null 2>&1 || add_source_entries
  apt-get source --only-source "qt6-base=$version" >/dev/null
  touch "$source_dir/.fenwyrd-unpacked"
fi

trap 'echo "Building Qt for Windows failed: see the logs in $work" >&2' ERR
echo "Building Qt $version for Windows into $prefix (logs in $work)"
started=$SECONDS
# Tablet events need src/3rdparty/wintab, which Debian's source leaves out. OpenGL stays on
# (dynamic): without it the Windows platform plugin of 6.4.2 does not build.
cmake -S "$source_dir" -B "$work/build" -G Ninja \
  --toolchain "$top/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF >"$work/configure.log"
cmake --build "$work/build" -j "$(nproc)" >"$work/build.log"
rm -rf "$prefix"
cmake --install "$work/build" >"$work/install.log"
echo "$version" >"$prefix/$QT_WINDOWS_STAMP"
echo "Qt for Windows built and installed into $prefix in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
