#!/usr/bin/env bash
# Cross-builds the engine, the history and the command line for 64-bit Windows with mingw-w64
# and runs their tests under Wine. Installs what is missing first.
#   bash .ci/windows-tests.sh [build folder, default build-windows]
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(realpath -m "${1:-$source_dir/build-windows}")"
jobs="$(nproc)"

# What the cross build needs, by the file that shows each package is there.
declare -A needed=(
  [g++-mingw-w64-x86-64-posix]=/usr/bin/x86_64-w64-mingw32-g++-posix
  [googletest]=/usr/src/googletest/CMakeLists.txt
  [nlohmann-json3-dev]=/usr/include/nlohmann/json.hpp
  [wine]=/usr/bin/wine
  [wine64]=/usr/lib/wine/wine64
  [cmake]=/usr/bin/cmake
  [ninja-build]=/usr/bin/ninja
)
missing=()
for package in "${!needed[@]}"; do
  [[ -e "${needed[$package]}" ]] || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  echo "Installing ${missing[*]}"
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  --toolchain "$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DFENWYRD_BUILD_APP=OFF
cmake --build "$build_dir" -j "$jobs"

# The same prefix and settings as the toolchain's emulator.
export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent wineserver and a first program that sets up the prefix; without them CTest waits
# on the background services Wine leaves behind.
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit >/dev/null 2>&1

cd "$build_dir"
ctest --output-on-failure -j "$jobs"
