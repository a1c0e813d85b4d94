#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux build, the sanitizer builds,
# the fuzzers, the packages (installed on this machine and purged again) and the Windows build
# under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/packages.sh"
"$top/tools/install-packages.sh" "${BUILD_PACKAGES[@]}"
jobs=$(nproc)

echo "== Linux build"
cmake -S "$top" -B "$top/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENWYRD_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$top/build-test" -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$top/build-test" -j "$jobs" --output-on-failure

for stage in test-sanitizers.sh test-fuzzers.sh test-package.sh; do
  if [ -x "$top/tools/$stage" ]; then
    "$top/tools/$stage"
  fi
done

echo "== Windows build under Wine"
"$top/tools/test-windows.sh" "$top/build-windows"
