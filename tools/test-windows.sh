#!/usr/bin/env bash
# Cross-builds for 64-bit Windows with mingw-w64 and runs the tests under Wine: the engine, the
# history and the command line always; the window and its tests as well when Qt for Windows is
# installed (prefix $FENWYRD_QT_WINDOWS), which tools/build-qt-windows.sh builds first when it is
# missing. Then the resources of both programs and, with the window, the installer
# (tools/test-windows-installer.sh). Installs what is missing first.
#   tools/test-windows.sh [build folder, default build-windows]
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(realpath -m "${1:-$source_dir/build-windows}")"
jobs="$(nproc)"
source "$source_dir/tools/qt-windows.sh"
source "$source_dir/tools/wine-prefix.sh"

"$source_dir/tools/install-packages.sh" g++-mingw-w64-x86-64-posix googletest nlohmann-json3-dev \
  wine wine64 cmake ninja-build fonts-noto-cjk icoutils wixl msitools faketime python3 xvfb x11-utils \
  unzip zip qt6-translations-l10n

"$source_dir/tools/build-sqlite-windows.sh"
qt_prefix=$(realpath -m "$FENWYRD_QT_WINDOWS")
# Building Qt takes about 9 minutes on 15 cores and 40 on 2 (see the README);
# FENWYRD_BUILD_QT_WINDOWS=0 leaves it out, and with it the window's tests.
if ! qt_windows_complete "$qt_prefix" && [ "${FENWYRD_BUILD_QT_WINDOWS:-1}" != 0 ]; then
  "$source_dir/tools/build-qt-windows.sh" "$qt_prefix"
fi
window=(-DFENWYRD_BUILD_APP=OFF -UFENWYRD_QT_WINDOWS)
if qt_windows_complete "$qt_prefix"; then
  window=(-DFENWYRD_BUILD_APP=ON -DFENWYRD_QT_WINDOWS="$qt_prefix")
else
  echo "No Qt for Windows in $qt_prefix (tools/build-qt-windows.sh builds it): the window and its tests are skipped"
fi

# The windows preset: mingw-w64's toolchain and warnings as errors, here in the given folder.
cmake -S "$source_dir" --preset windows -B "$build_dir" "${window[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs"

# The same prefix and settings as the toolchain's emulator.
export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent wineserver and a first program that sets up the prefix; without them CTest waits
# on the background services Wine leaves behind.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || true # one may already serve this prefix
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine_prefix_setup
wineserver -p >/dev/null 2>&1 || true # again, in case the set-up had to stop it
# Empty drives of their own for the engine's and the window's tests of a scan of a drive's root.
for drive in r s; do
  rm -rf "$build_dir/drive-$drive" && mkdir "$build_dir/drive-$drive"
  ln -sfn "$build_dir/drive-$drive" "$WINEPREFIX/dosdevices/$drive:"
done
export FENWYRD_TEST_DRIVE=R: FENWYRD_TEST_WINDOW_DRIVE=S:
if [ "${window[0]}" = -DFENWYRD_BUILD_APP=ON ]; then
  # The window's tests load Qt's DLLs and the mingw runtime from where they are installed.
  WINEPATH="$(winepath -w "$qt_prefix/bin");$(qt_windows_runtime_path)"
  export WINEPATH
  # On Windows the offscreen platform reads fonts from one folder only, and Wine passes no QT_
  # variables on from Linux: the prefix's user environment names Debian's CJK fonts.
  wine_quietly wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR \
    /d "$(winepath -w /usr/share/fonts/opentype/noto)" /f
fi

cd "$build_dir"
# Under load Wine has ended a test program at its start now and then (failed in 0.02 s with no
# output, passing alone): what failed is run once more alone, and the stage fails if it fails again.
# The Linux stages run the same tests, and their stress stage finds a test that fails by chance.
if ! ctest --output-on-failure -j "$jobs"; then
  echo "== Failed under Wine: run once more, one at a time" >&2
  ctest --output-on-failure --rerun-failed
fi

# A preview by the Windows program changes nothing and writes a report that validates.
"$source_dir/tools/check-report.sh" "$build_dir/cli/fenwyrd-cli.exe" wine
"$source_dir/tools/check-windows-resources.sh" "$build_dir"
# The installer is made of the window's files: only with Qt for Windows.
if [ "${window[0]}" = -DFENWYRD_BUILD_APP=ON ]; then
  wineserver -k >/dev/null 2>&1 || true
  "$source_dir/tools/test-windows-installer.sh" "$build_dir/installer"
fi
