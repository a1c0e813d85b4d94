#!/usr/bin/env bash
# Cross-builds the engine, the history and the command line for 64-bit Windows with mingw-w64
# and runs their tests under Wine. Installs what is missing first.
#   tools/test-windows.sh [build folder, default build-windows]
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(realpath -m "${1:-$source_dir/build-windows}")"
jobs="$(nproc)"

"$source_dir/tools/install-packages.sh" g++-mingw-w64-x86-64-posix googletest nlohmann-json3-dev \
  wine wine64 cmake ninja-build

cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  --toolchain "$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DFENWYRD_BUILD_APP=OFF -DFENWYRD_WARNINGS_AS_ERRORS=ON
cmake --build "$build_dir" -j "$jobs"

# The same prefix and settings as the toolchain's emulator.
export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent wineserver and a first program that sets up the prefix; without them CTest waits
# on the background services Wine leaves behind.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || true # one may already serve this prefix
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit >/dev/null 2>&1
# An empty drive of its own for the test of a scan of a drive's root.
rm -rf "$build_dir/drive-root" && mkdir "$build_dir/drive-root"
ln -sfn "$build_dir/drive-root" "$WINEPREFIX/dosdevices/r:"
export FENWYRD_TEST_DRIVE=R:

cd "$build_dir"
ctest --output-on-failure -j "$jobs"
