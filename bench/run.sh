#!/usr/bin/env bash
# The benchmark: fenwyrd-cli beside its peers on seeded trees, on the disk and on a tmpfs.
#
#   bench/run.sh                 every tree (M L B N), both places; prints the tables
#   TREES="M B" bench/run.sh     some trees only
#
# For each tool and run: a fresh copy of the tree (not timed), read into the page cache, the
# tool timed on it with /usr/bin/time, then the copy checked: every path present with its
# SHA-256 unchanged, nothing added, and the inodes that remain counted.
#
# Settings (environment): DISK_DIR (a folder on the disk, default /var/tmp/fenwyrd-bench),
# TMPFS_DIR (default /dev/shm/fenwyrd-bench), RUNS (runs per tool, default 3; trees B and N run
# B_RUNS and N_RUNS times, default 1, since a peer takes minutes on each), TREES, PLACES
# ("disk tmpfs"), TIME_LIMIT (seconds one tool may take on one copy, default 120: jdupes needs
# minutes for tree B's one group; a run stopped there shows as "exit 124").
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
disk_dir=${DISK_DIR:-/var/tmp/fenwyrd-bench}
tmpfs_dir=${TMPFS_DIR:-/dev/shm/fenwyrd-bench}
runs=${RUNS:-3}
n_runs=${N_RUNS:-1}
b_runs=${B_RUNS:-1}
time_limit=${TIME_LIMIT:-120}
trees=${TREES:-"M L B N"}
places=${PLACES:-"disk tmpfs"}

"$top/tools/install-packages.sh" g++ cmake ninja-build libssl-dev nlohmann-json3-dev \
  util-linux jdupes rdfind time openssl coreutils
build="$top/build-bench"
cmake -S "$bench" -B "$build" -G Ninja >/dev/null
cmake --build "$build" >/dev/null
cli="$build/fenwyrd/cli/fenwyrd-cli"
tree_tool="$build/bench_tree"
step_timing="$build/step_timing"

mkdir -p "$disk_dir/masters" "$tmpfs_dir"
if [ "$(stat -f -c %T "$tmpfs_dir")" != tmpfs ]; then
  echo "$tmpfs_dir is not on a tmpfs" >&2
  exit 1
fi
scratch=$(mktemp -d)  # rdfind writes results.txt into its working folder; the history goes here too
trap 'rm -rf "$scratch"; "$tree_tool" remove "$disk_dir/copy"; "$tree_tool" remove "$tmpfs_dir/copy"' EXIT
export HOME="$scratch"

tool_command() {  # tool folder
  case $1 in
    fenwyrd-cli) echo "$cli --yes $2" ;;
    hardlink) echo "hardlink $2" ;;
    jdupes) echo "jdupes -L -H -r $2" ;;
    rdfind) echo "rdfind -makehardlinks true $2" ;;
  esac
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

results="$scratch/results.tsv"
: >"$results"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), kernel $(uname -r)," \
  "disk: $(findmnt -n -o FSTYPE,OPTIONS -T "$disk_dir" | cut -c1-60)"
echo "one-core SHA-256 (openssl speed -bytes 65536 sha256): $(openssl speed -bytes 65536 -seconds 2 sha256 2>/dev/null |
  awk '/^sha256/ { sub(/k$/, "", $2); printf "%.0f MB/s", $2 / 1000 }')"

ensure_master() {  # tree
  local master="$disk_dir/masters/$1"
  if [ ! -f "$master.manifest" ]; then
    echo "generating tree $1" >&2
    "$tree_tool" remove "$master"
    "$tree_tool" generate "$1" "$master"
    "$tree_tool" manifest "$master" "$master.manifest.part"
    mv "$master.manifest.part" "$master.manifest"
  fi
}

for tree in $trees; do
  master="$disk_dir/masters/$tree"
  ensure_master "$tree"
  files=$(wc -l <"$master.manifest")
  tree_runs=$runs
  [ "$tree" = N ] && tree_runs=$n_runs
  [ "$tree" = B ] && tree_runs=$b_runs
  for place in $places; do
    copy="$disk_dir/copy"
    [ "$place" = tmpfs ] && copy="$tmpfs_dir/copy"
    for tool in fenwyrd-cli hardlink jdupes rdfind; do
      for run in $(seq "$tree_runs"); do
        "$tree_tool" remove "$copy"
        "$tree_tool" copy "$master" "$copy"
        sync
        "$tree_tool" warm "$copy"
        status=ok
        # shellcheck disable=SC2046
        (cd "$scratch" && /usr/bin/time -f "%e %M" -o "$scratch/time" timeout "$time_limit" $(tool_command "$tool" "$copy") \
          >"$scratch/out" 2>"$scratch/err") || status="exit $?"
        inodes=$("$tree_tool" check "$copy" "$master.manifest" 2>"$scratch/check") || {
          status="CHECK FAILED: $(head -3 "$scratch/check" | tr '\n' ' ')"
          inodes=-
        }
        read -r seconds kib < <(tail -1 "$scratch/time")
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$tree" "$place" "$tool" "$run" "$seconds" "$kib" "$inodes" \
          "$status" >>"$results"
        echo "$tree $place $tool run $run: $seconds s, $kib KiB, $inodes inodes, $status" >&2
      done
    done
    if [ "$tree" = L ] && [ "$place" = tmpfs ]; then
      # Step 3 alone, timed inside the process, against what the threads could hash at best; the
      # copy is read once first, as for the timed runs (a first read after writing costs tmpfs more).
      : >"$scratch/step3_runs"
      for run in $(seq "$tree_runs"); do
        "$tree_tool" remove "$copy"
        "$tree_tool" copy "$master" "$copy"
        "$tree_tool" warm "$copy"
        "$step_timing" "$copy" | grep step3 | sed 's/ VmHWM.*//' >>"$scratch/step3_runs"
      done
      sort -k2g "$scratch/step3_runs" | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }' >"$scratch/step3_L"
    fi
  done

  echo
  echo "### Tree $tree ($files files)"
  echo
  echo "| place | tool | median wall s | runs | peak memory MiB | inodes after | time ÷ fenwyrd-cli | check |"
  echo "|---|---|---:|---:|---:|---:|---:|---|"
  for place in $places; do
    base=$(awk -F'\t' -v t="$tree" -v p="$place" '$1 == t && $2 == p && $3 == "fenwyrd-cli" { print $5 }' "$results" | median)
    for tool in fenwyrd-cli hardlink jdupes rdfind; do
      rows=$(awk -F'\t' -v t="$tree" -v p="$place" -v o="$tool" '$1 == t && $2 == p && $3 == o' "$results")
      [ -z "$rows" ] && continue
      wall=$(cut -f5 <<<"$rows" | median)
      memory=$(cut -f6 <<<"$rows" | sort -g | tail -1)
      inodes=$(cut -f7 <<<"$rows" | sort -u | tr '\n' ' ')
      checks=$(cut -f8 <<<"$rows" | sort -u | tr '\n' ' ')
      count=$(wc -l <<<"$rows")
      awk -v p="$place" -v o="$tool" -v w="$wall" -v n="$count" -v m="$memory" -v i="$inodes" -v b="$base" -v c="$checks" \
        'BEGIN { printf "| %s | %s | %.2f | %d | %.1f | %s | %.2f | %s |\n", p, o, w, n, m / 1024, i, w / b, c }'
    done
  done
  echo
  for place in $places; do
    awk -F'\t' -v t="$tree" -v p="$place" '$1 == t && $2 == p { print $3 "\t" $5 }' "$results" | sort -k1,1 -k2g |
      awk -F'\t' -v p="$place" '{ w[$1] = w[$1] " " $2 } END {
        for (tool in w) { n = split(substr(w[tool], 2), v, " "); m[tool] = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
        fastest = ""; for (tool in m) if (tool != "fenwyrd-cli" && (fastest == "" || m[tool] < m[fastest])) fastest = tool
        if (fastest != "") printf "fenwyrd-cli ÷ fastest peer (%s) on %s: %.2f\n", fastest, p, m["fenwyrd-cli"] / m[fastest] }'
  done
  if [ "$tree" = N ]; then
    mkdir -p "$scratch/empty"
    (cd "$scratch" && /usr/bin/time -f "%M" -o "$scratch/time" "$cli" --yes "$scratch/empty" >/dev/null 2>&1) || true
    empty=$(cat "$scratch/time")
    for place in $places; do
      peak=$(awk -F'\t' -v p="$place" '$1 == "N" && $2 == p && $3 == "fenwyrd-cli" { print $6 }' "$results" | sort -g | tail -1)
      awk -v p="$place" -v e="$empty" -v m="$peak" -v f="$files" 'BEGIN {
        printf "\nfenwyrd-cli peak memory on %s: %.1f MiB, the empty run %.1f MiB: %.0f bytes per file above it\n",
          p, m / 1024, e / 1024, (m - e) * 1024 / f }'
    done
  fi
  if [ "$tree" = L ] && [ -f "$scratch/step3_L" ]; then
    rate=$(openssl speed -bytes 65536 -seconds 2 sha256 2>/dev/null | awk '/^sha256/ { sub(/k$/, "", $2); print $2 * 1000 }')
    awk -v r="$rate" -v n="$(wc -l <"$scratch/step3_runs")" '{ for (i = 1; i < NF; i += 2) v[$i] = $(i + 1) } END {
      got = v["bytes_read"] / v["step3_seconds"]; best = v["threads"] * r
      printf "\nstep 3 on tmpfs (median of %d): %.2f GB read in %.3f s by %d hashing threads: %.2f GB/s, %.0f%% of %d × %.2f GB/s\n",
        n, v["bytes_read"] / 1e9, v["step3_seconds"], v["threads"], got / 1e9, 100 * got / best, v["threads"], r / 1e9 }' \
      "$scratch/step3_L"
  fi
  if [ "$tree" = B ]; then
    # The same one group at a quarter and a half of its size: linear handling doubles the time
    # with the files, a quadratic one quadruples it.
    line="tree B's group on tmpfs, fenwyrd-cli:"
    for part in B-quarter B-half B; do
      ensure_master "$part"
      "$tree_tool" remove "$tmpfs_dir/copy"
      "$tree_tool" copy "$disk_dir/masters/$part" "$tmpfs_dir/copy"
      "$tree_tool" warm "$tmpfs_dir/copy"
      (cd "$scratch" && /usr/bin/time -f "%e" -o "$scratch/time" "$cli" --yes "$tmpfs_dir/copy" >/dev/null 2>&1)
      "$tree_tool" check "$tmpfs_dir/copy" "$disk_dir/masters/$part.manifest" >/dev/null
      line="$line $(wc -l <"$disk_dir/masters/$part.manifest") files $(tail -1 "$scratch/time") s,"
    done
    echo
    echo "${line%,}"
  fi
  "$tree_tool" remove "$disk_dir/copy"
  "$tree_tool" remove "$tmpfs_dir/copy"
done
