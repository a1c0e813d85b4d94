#!/usr/bin/env bash
# Builds and runs the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer (the
# CMake preset "sanitize", in build-sanitize), then the window and worker tests with
# ThreadSanitizer (the preset "tsan", in build-tsan).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/packages.sh"
# mkfs.ext4 and mkfs.vfat for the fault tests' images; they skip with a reason without them.
"$top/tools/install-packages.sh" "${BUILD_PACKAGES[@]}" e2fsprogs dosfstools
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tools/sanitizer-suppressions/leaks.txt}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tools/sanitizer-suppressions/threads.txt}

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cd "$top"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

# The threads meet in the window (worker, posted actions, retry questions) and in the engine's
# parallel hashing; those are the tests run here.
echo "== ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
for folder in tests/scan tests/app; do
  ctest --test-dir "$top/build-tsan/$folder" -j "$jobs" --output-on-failure
done
