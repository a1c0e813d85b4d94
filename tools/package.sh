#!/usr/bin/env bash
# Makes the packages in the top folder of the checkout:
#   fenwyrd_<version>_amd64.deb        the window and fenwyrd-cli for Debian (CPack, dependencies
#                                      from dpkg-shlibdeps)
#   fenwyrd-cli-<version>-win64.zip    fenwyrd-cli.exe from the Windows cross build, README, licence
# Installs what is missing first.
#   tools/package.sh [deb] [zip]       (both without arguments)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# dpkg-buildflags maps the source folder by the working folder.
cd "$top"
source "$top/tools/packages.sh"
jobs=$(nproc)

make_deb=0 make_zip=0
[ $# -eq 0 ] && set -- deb zip
for what in "$@"; do
  case "$what" in
    deb) make_deb=1 ;;
    zip) make_zip=1 ;;
    *) echo "usage: tools/package.sh [deb] [zip]" >&2 && exit 2 ;;
  esac
done

# The version as CMake reads it from project(VERSION) in a configured build.
project_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

if [ "$make_deb" -eq 1 ]; then
  # dpkg-dev for dpkg-shlibdeps and dpkg-buildflags, file for CPack to find the programs.
  "$top/tools/install-packages.sh" "${BUILD_PACKAGES[@]}" dpkg-dev file gzip
  build="$top/build-package"
  # Debian's hardening flags, all of them (fortified functions, read-only relocations bound at
  # start, stack protector).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" -DFENWYRD_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
  version=$(project_version "$build")
  rm -f "$build"/fenwyrd_*.deb
  (cd "$build" && cpack -G DEB -B "$build" >/dev/null)
  deb="fenwyrd_${version}_$(dpkg --print-architecture).deb"
  mv "$build/$deb" "$top/$deb"
  echo "$top/$deb"
fi

if [ "$make_zip" -eq 1 ]; then
  # Wine only because the cross build's toolchain file runs its test programs under it.
  "$top/tools/install-packages.sh" g++-mingw-w64-x86-64-posix nlohmann-json3-dev cmake ninja-build wine wine64 zip
  "$top/tools/build-sqlite-windows.sh"
  build="$top/build-package-windows"
  cmake -S "$top" -B "$build" -G Ninja --toolchain "$top/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFENWYRD_BUILD_APP=OFF -DFENWYRD_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target fenwyrd-cli
  version=$(project_version "$build")
  name="fenwyrd-cli-${version}-win64"
  rm -rf "${build:?}/$name" "$build/$name.zip"
  mkdir "$build/$name"
  x86_64-w64-mingw32-strip -o "$build/$name/fenwyrd-cli.exe" "$build/cli/fenwyrd-cli.exe"
  # Windows line ends, so Notepad of any age shows the texts as they are meant.
  sed 's/$/\r/' "$top/README.md" >"$build/$name/README.txt"
  sed 's/$/\r/' "$top/LICENSE" >"$build/$name/LICENSE.txt"
  (cd "$build" && zip -q -X -r "$name.zip" "$name")
  mv "$build/$name.zip" "$top/$name.zip"
  echo "$top/$name.zip"
fi
