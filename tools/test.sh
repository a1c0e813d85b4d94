#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test: the Linux build,
# the benchmarks (built only), the sanitizer builds, the fuzzers, the packages (installed on this
# machine and purged again) and the Windows build under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/packages.sh"
"$top/tools/install-packages.sh" "${BUILD_PACKAGES[@]}" clang-format git
jobs=$(nproc)
cd "$top"

echo "== Formatting"
git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
# Includes run only downward: base/ includes nothing of the project, history/ only base/,
# scan/ never a front end, and scan/'s rooms none above them.
python3 "$top/tools/check-includes.py"

echo "== Linux build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== Benchmarks (built only)"
cmake -S "$top/bench" -B "$top/build-bench" -G Ninja -DFENWYRD_WARNINGS_AS_ERRORS=ON \
  -DFENWYRD_BUILD_WINDOW_BENCH=ON >/dev/null
cmake --build "$top/build-bench" -j "$jobs"

"$top/tools/test-sanitizers.sh"
"$top/tools/test-fuzzers.sh"
"$top/tools/test-package.sh"

echo "== Windows build under Wine"
"$top/tools/test-windows.sh" "$top/build-windows"
