# Sourced by run.sh and slow-disk.sh: installs what the benchmark needs (the build's packages and
# those given), builds the programs, and sets cli, tree_tool and step_timing to them.
build_bench() {  # package...
  "$top/tools/install-packages.sh" g++ cmake ninja-build libssl-dev libsqlite3-dev nlohmann-json3-dev "$@"
  build="$top/build-bench"  # the bench preset's folder (bench/CMakePresets.json)
  cmake -S "$bench" --preset bench >/dev/null
  cmake --build "$build" >/dev/null
  cli="$build/fenwyrd/cli/fenwyrd-cli"
  tree_tool="$build/bench_tree"
  step_timing="$build/step_timing"
}
