#!/usr/bin/env bash
# Makes fenwyrd-<version>-win64.zip: the window and the command line for 64-bit Windows with the
# Qt DLLs, the Windows platform plugin, the mingw runtime, Qt's Traditional Chinese texts, the
# README and the licence, in one folder that runs where it is unpacked. Builds Qt for Windows
# first when it is missing (tools/build-qt-windows.sh), then opens the unpacked program once in a
# fresh Wine prefix to show that it needs nothing else.
#   tools/package-windows.sh [output folder, default the repository]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/qt-windows.sh"
source "$top/tools/wine-prefix.sh"
out=$(realpath -m "${1:-$top}")
qt_prefix=$(realpath -m "$FENWYRD_QT_WINDOWS")
build="$top/build-package-window"

"$top/tools/install-packages.sh" g++-mingw-w64-x86-64-posix nlohmann-json3-dev cmake ninja-build \
  wine wine64 zip qt6-translations-l10n
qt_windows_complete "$qt_prefix" || "$top/tools/build-qt-windows.sh" "$qt_prefix"
"$top/tools/build-sqlite-windows.sh"

# Warnings stay warnings here: at -O3 mingw-w64's GCC 12 reports a false -Wrestrict in
# libstdc++'s string code, and the test builds already hold the code to no warnings.
cmake -S "$top" -B "$build" -G Ninja --toolchain "$top/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DFENWYRD_BUILD_TESTS=OFF -DFENWYRD_BUILD_APP=ON \
  -DFENWYRD_QT_WINDOWS="$qt_prefix" -DFENWYRD_WARNINGS_AS_ERRORS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="fenwyrd-$version-win64"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder="$stage/$name"
mkdir -p "$folder/platforms" "$folder/translations"
cp "$build/app/fenwyrd.exe" "$build/cli/fenwyrd-cli.exe" "$folder/"
cp "$qt_prefix/bin/Qt6Core.dll" "$qt_prefix/bin/Qt6Gui.dll" "$qt_prefix/bin/Qt6Widgets.dll" "$folder/"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$folder/platforms/"
qt_windows_runtime_dlls | xargs cp -t "$folder/"
x86_64-w64-mingw32-strip "$folder"/*.exe "$folder"/*.dll "$folder"/platforms/*.dll
cp /usr/share/qt6/translations/qtbase_zh_TW.qm "$folder/translations/"
# Qt takes its paths from here: the translations beside the program, not where Qt was built.
printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$folder/qt.conf"
# Windows line ends, as in the command line's zip, so Notepad of any age shows them as meant.
sed 's/$/\r/' "$top/README.md" >"$folder/README.txt"
sed 's/$/\r/' "$top/LICENSE" >"$folder/LICENSE.txt"

# Unpacked in a fresh Wine prefix with no search path, the window must start and keep running
# (it is ended after a few seconds) and the command line must answer.
export WINEPREFIX="$stage/wine-prefix" WINEDEBUG=err+module WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
wine_prefix_setup
wine "$folder/fenwyrd-cli.exe" --help >/dev/null 2>"$stage/cli.err" || {
  cat "$stage/cli.err" >&2
  exit 1
}
status=0
QT_QPA_PLATFORM=offscreen timeout 15 wine "$folder/fenwyrd.exe" >/dev/null 2>"$stage/window.err" || status=$?
if [ "$status" -ne 124 ] || grep -q 'not found' "$stage/window.err"; then
  echo "The unpacked window did not keep running (status $status):" >&2
  cat "$stage/window.err" >&2
  exit 1
fi
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && zip -q -X -r9 "$out/$name.zip" "$name")
echo "$out/$name.zip"
