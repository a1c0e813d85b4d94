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

source "$top/tools/debian-source.sh"
mkdir -p "$work"
cd "$work"
source_dir=$(unpack_debian_source qt6-base "$version")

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
