#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each for a bounded time (FENWYRD_FUZZ_SECONDS, 60 by default) from its committed
# seed corpus. New inputs go to the build folder, never into the committed seeds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/packages.sh"
"$top/tools/install-packages.sh" "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev
seconds=${FENWYRD_FUZZ_SECONDS:-60}
build="$top/build-fuzz"
fuzzers=(history_loader path_rules plan_reader ignore_rules)

echo "== Fuzzers (${seconds} s each)"
# fuzz/CMakePresets.json: clang, RelWithDebInfo, in build-fuzz.
cmake -S "$top/fuzz" --preset fuzz >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${fuzzers[@]/%/_fuzzer}"

# Both at once: each fuzzer is one process, so two cores take no longer than one run. Their
# scratch files stay in the build folder, whatever way they end.
export TMPDIR="$build/scratch"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
pids=()
for fuzzer in "${fuzzers[@]}"; do
  mkdir -p "$build/found/$fuzzer"
  "$build/${fuzzer}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/${fuzzer}-" "$build/found/$fuzzer" "$top/fuzz/corpus/$fuzzer" \
    >"$build/$fuzzer.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!fuzzers[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${fuzzers[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$build/${fuzzers[$i]}.log")"
  else
    failed=1
    echo "${fuzzers[$i]} failed; the end of its log ($build/${fuzzers[$i]}.log):"
    tail -n 40 "$build/${fuzzers[$i]}.log"
  fi
done
exit "$failed"
