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

# The page cache dropped, then the disk under FOLDER left to settle: a virtual disk goes on with
# its own writes and trims after sync, which would fall on the next cold run. Settled once a
# second passes with nothing in flight and fewer than 50 requests done (/proc/diskstats, the
# whole disk: other users' requests count too), or after SETTLE_LIMIT seconds (default 30);
# prints how long it waited on standard error.
drop_caches_and_settle() {  # folder
  sync && sysctl -q vm.drop_caches=3
  local device waited=0 done_before done_now in_flight
  device=$(basename "$(findmnt -no SOURCE --target "$1" 2>/dev/null)")
  done_before=$(awk -v d="$device" '$3==d{print $4+$8}' /proc/diskstats)
  [ -n "$done_before" ] || return 0
  while [ "$waited" -lt "${SETTLE_LIMIT:-30}" ]; do
    sleep 1
    waited=$((waited + 1))
    read -r done_now in_flight < <(awk -v d="$device" '$3==d{print $4+$8, $12}' /proc/diskstats)
    [ "$in_flight" = 0 ] && [ $((done_now - done_before)) -lt 50 ] && break
    done_before=$done_now
  done
  echo "disk $device settled after ${waited} s" >&2
}
