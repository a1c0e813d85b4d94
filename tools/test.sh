#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/packages.sh"
"$top/tools/install-packages.sh" "${BUILD_PACKAGES[@]}"
jobs=$(nproc)

cmake -S "$top" -B "$top/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENWYRD_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$top/build-test" -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$top/build-test" -j "$jobs" --output-on-failure
