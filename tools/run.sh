#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/packages.sh"
"$top/tools/install-packages.sh" "${BUILD_PACKAGES[@]}"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENWYRD_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build"
exec "$top/build/app/fenwyrd"
