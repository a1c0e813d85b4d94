#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test: the Linux build,
# the benchmarks (built only), the sanitizer builds, the fuzzers, the packages (installed on this
# machine and purged again) and the Windows build under Wine.
#   tools/test.sh [stage...]
# runs only the stages named, always in the order below; all of them when none is named.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
stages=(format linux bench sanitize fuzz package windows)

# Whether the list after the first word holds that word.
listed() {
  local word=$1 item
  shift
  for item in "$@"; do [ "$item" = "$word" ] && return 0; done
  return 1
}
for stage in "$@"; do
  if ! listed "$stage" "${stages[@]}"; then
    echo "tools/test.sh: no stage named '$stage'" >&2
    echo "usage: tools/test.sh [stage...] (stages: ${stages[*]}; all of them when none is named)" >&2
    exit 2
  fi
done
selected=("$@")
[ "$#" -gt 0 ] || selected=("${stages[@]}")
runs() { listed "$1" "${selected[@]}"; }

source "$top/tools/packages.sh"
"$top/tools/install-packages.sh" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" clang-format git
jobs=$(nproc)
cd "$top"

if runs format; then
  echo "== Formatting"
  git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
  # Includes run only downward: base/ includes nothing of the project, history/ only base/,
  # scan/ never a front end, and scan/'s rooms none above them.
  python3 "$top/tools/check-includes.py"
fi

if runs linux; then
  echo "== Linux build"
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs"
  ctest --preset release -j "$jobs"
fi

if runs bench; then
  echo "== Benchmarks (built only)"
  cmake -S "$top/bench" --preset bench-all >/dev/null
  cmake --build "$top/build-bench" -j "$jobs"
fi

if runs sanitize; then
  "$top/tools/test-sanitizers.sh"
fi

if runs fuzz; then
  "$top/tools/test-fuzzers.sh"
fi

if runs package; then
  "$top/tools/test-package.sh"
fi

if runs windows; then
  echo "== Windows build under Wine"
  "$top/tools/test-windows.sh" "$top/build-windows"
fi
