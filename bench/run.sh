#!/usr/bin/env bash
# The benchmark: fenwyrd-cli beside its peers on seeded trees, in the places users meet.
#
#   bench/run.sh                          every tree (M L B N P), every place; prints the tables
#   TREES="M N" PLACES="cold second" bench/run.sh
#
# Places:
#   cold    on the disk, a fresh copy, sync, the page cache dropped (sysctl vm.drop_caches=3),
#           then the tool: a first run as users meet it. Needs root; without it the place is
#           skipped with a line saying so.
#   second  on the disk, a fresh copy read into the page cache, a first run of the tool (timed:
#           the row "first (cached)"), then its second run over the tree it just linked.
#   disk    on the disk, a fresh copy read into the page cache (the warm case).
#   tmpfs   the same on a tmpfs.
# For each tool and run the copy is checked afterwards: every path present with its SHA-256
# unchanged, nothing added, and the inodes that remain counted.
#
# Beside the tools, for trees M, N and P in the places cold, disk and second, step_timing runs
# the engine's steps in-process and tells step 3's time, the bytes it read and the longest
# interval between two of its progress calls. In the cold place the same candidate files are
# then read by plain readers (cat, 1, 4 and 16 at once, the cache dropped before each): the rate
# the disk itself allows. Last, rm removes from a cold copy the files a run frees ("freeing
# alone"): on a disk that trims freed blocks that cost is in every tool's cold time, and the
# line "cold beyond freeing alone" compares what the tools took besides it.
#
# Settings (environment): DISK_DIR (a folder on the disk, default /var/tmp/fenwyrd-bench),
# TMPFS_DIR (default /dev/shm/fenwyrd-bench), RUNS (runs per tool, default 3; trees B and N run
# B_RUNS and N_RUNS times, default 1, since a peer takes minutes on each), TREES, PLACES
# (default "cold second disk tmpfs"; tree N leaves out disk and tmpfs unless N_PLACES says
# otherwise), READERS (default "1 4 16"; N_READERS "4 16": one reader takes minutes on tree N),
# TIME_LIMIT (seconds one tool may take on one copy, default 120; a run stopped there shows as
# "exit 124").
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
disk_dir=${DISK_DIR:-/var/tmp/fenwyrd-bench}
tmpfs_dir=${TMPFS_DIR:-/dev/shm/fenwyrd-bench}
runs=${RUNS:-3}
n_runs=${N_RUNS:-1}
b_runs=${B_RUNS:-1}
time_limit=${TIME_LIMIT:-120}
trees=${TREES:-"M L B N P"}
places=${PLACES:-"cold second disk tmpfs"}
n_places=${N_PLACES:-"cold second"}
readers=${READERS:-"1 4 16"}
n_readers=${N_READERS:-"4 16"}

source "$bench/build_bench.sh"
build_bench util-linux jdupes rdfind time openssl coreutils findutils procps

can_drop=no
if [ "$(id -u)" = 0 ] && sync && sysctl -q vm.drop_caches=3 2>/dev/null; then
  can_drop=yes
fi
if [ "$can_drop" = no ] && [[ " $places $n_places " == *" cold "* ]]; then
  echo "cold: the page cache cannot be dropped here (needs root and a writable vm.drop_caches); the cold place is skipped"
  places=${places//cold/}
  n_places=${n_places//cold/}
fi
drop_caches() { drop_caches_and_settle "$disk_dir"; }
source "$bench/readers_rate.sh"
time_readers() {  # count: the candidates read from a cold copy of the tree at hand
  local start
  fresh_copy "$master" "$copy" cold
  start=$(date +%s.%N)
  (cd "$copy" && xargs -0 -P "$1" -n 64 cat <"$scratch/candidates" >/dev/null)
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }'
}
# What freeing the duplicates' content costs the disk by itself, cold: every name of every file a
# run frees (all of a content's files but one) removed by rm, 8 at once, then sync, after only
# their status was read. On a disk that trims freed blocks, every tool pays this within its run.
freeing_alone() {
  local start freed
  fresh_copy "$master" "$copy" disk
  (cd "$copy" && find . -type f -printf '%i\t%P\n') |
    awk -F'\t' 'NR == FNR { sha[$1] = $2; next }
      { s = sha[$2]; if (!(s in kept)) kept[s] = $1; if ($1 != kept[s]) print }' "$master.manifest" - >"$scratch/freed"
  freed=$(cut -f1 "$scratch/freed" | sort -u | wc -l)
  cut -f2- "$scratch/freed" >"$scratch/freed_names"
  # The files' status read back, as a run's walk has it before it frees anything.
  drop_caches
  (cd "$copy" && find . -type f -printf '%i\n' >/dev/null)
  start=$(date +%s.%N)
  (cd "$copy" && xargs -d '\n' -P 8 -n 64 rm -f <"$scratch/freed_names")
  sync
  awk -v s="$start" -v e="$(date +%s.%N)" -v n="$freed" -v m="$(wc -l <"$scratch/freed_names")" \
    'BEGIN { printf "freeing alone, cold: the %d files a run frees (%d names) removed by rm, 8 at once, then sync, their status read before: %.3f s\n", n, m, e - s }'
}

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
    # -t: by default hardlink also wants equal modification times, which copies written at
    # different seconds do not have; fenwyrd-cli and the other peers compare content alone.
    hardlink) echo "hardlink -t $2" ;;
    jdupes) echo "jdupes -L -H -r $2" ;;
    rdfind) echo "rdfind -makehardlinks true $2" ;;
  esac
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

sha_rate() {
  openssl speed -bytes 65536 -seconds 2 sha256 2>/dev/null | awk '/^sha256/ { sub(/k$/, "", $2); printf "%.0f MB/s", $2 / 1000 }'
}

results="$scratch/results.tsv"
steps="$scratch/steps.tsv"
: >"$results"
: >"$steps"
echo "machine: $(nproc) cores (nproc), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), SHA extensions:" \
  "$(grep -q -w sha_ni /proc/cpuinfo && echo yes || echo no), kernel $(uname -r)"
disk_device=$(findmnt -n -o SOURCE -T "$disk_dir")
echo "disk: $disk_device, $(findmnt -n -o FSTYPE,OPTIONS -T "$disk_dir" | cut -c1-60)," \
  "queue/rotational $(cat "/sys/class/block/$(basename "$disk_device")/queue/rotational" 2>/dev/null || echo unknown)"
echo "one-core SHA-256 (openssl speed -bytes 65536 sha256): $(sha_rate)"
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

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

fresh_copy() {  # master copy place: a copy as the place wants it
  "$tree_tool" remove "$2"
  "$tree_tool" copy "$1" "$2"
  sync
  if [ "$3" = cold ]; then drop_caches; else "$tree_tool" warm "$2"; fi
}

timed_run() {  # tree place tool run copy manifest label
  local status=ok inodes seconds kib started ended
  # The wall time to the millisecond (time's own has hundredths, too coarse for a second run).
  started=$EPOCHREALTIME
  # shellcheck disable=SC2046
  (cd "$scratch" && /usr/bin/time -f "%e %M" -o "$scratch/time" timeout "$time_limit" $(tool_command "$3" "$5") \
    >"$scratch/out" 2>"$scratch/err") || status="exit $?"
  ended=$EPOCHREALTIME
  inodes=$("$tree_tool" check "$5" "$6" 2>"$scratch/check") || {
    status="CHECK FAILED: $(head -3 "$scratch/check" | tr '\n' ' ')"
    inodes=-
  }
  read -r _ kib < <(tail -1 "$scratch/time")
  seconds=$(awk -v s="$started" -v e="$ended" 'BEGIN { printf "%.3f", e - s }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$7" "$3" "$4" "$seconds" "$kib" "$inodes" "$status" >>"$results"
  echo "$1 $7 $3 run $4: $seconds s, $kib KiB, $inodes inodes, $status, load $(cut -d' ' -f1 /proc/loadavg)" >&2
}

step_figures() {  # tree place copy: step_timing's step-3 line, in the steps table
  local line
  line=$("$step_timing" "$3" ${4:+--candidates "$4"} | grep step3)
  printf '%s\t%s\t%s\n' "$1" "$2" "$line" >>"$steps"
  echo "$1 $2 step_timing: $line" >&2
}

tool_medians() {  # tree place: "tool<TAB>median wall s" per tool there, fastest first
  awk -F'\t' -v t="$1" -v p="$2" '$1 == t && $2 == p { print $3 "\t" $5 }' "$results" | sort -k1,1 -k2g |
    awk -F'\t' '{ w[$1] = w[$1] " " $2 } END {
      for (tool in w) { n = split(substr(w[tool], 2), v, " "); print tool "\t" (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2) } }' |
    sort -t$'\t' -k2g
}

table() {  # tree
  echo
  echo "| place | tool | median wall s | runs | peak memory MiB | inodes after | time ÷ fenwyrd-cli | check |"
  echo "|---|---|---:|---:|---:|---:|---:|---|"
  for place in cold "first (cached)" second disk tmpfs; do
    base=$(awk -F'\t' -v t="$1" -v p="$place" '$1 == t && $2 == p && $3 == "fenwyrd-cli" { print $5 }' "$results" | median)
    for tool in fenwyrd-cli hardlink jdupes rdfind; do
      rows=$(awk -F'\t' -v t="$1" -v p="$place" -v o="$tool" '$1 == t && $2 == p && $3 == o' "$results")
      [ -z "$rows" ] && continue
      wall=$(cut -f5 <<<"$rows" | median)
      memory=$(cut -f6 <<<"$rows" | sort -g | tail -1)
      inodes=$(cut -f7 <<<"$rows" | sort -u | tr '\n' ' ')
      checks=$(cut -f8 <<<"$rows" | sort -u | tr '\n' ' ')
      count=$(wc -l <<<"$rows")
      awk -v p="$place" -v o="$tool" -v w="$wall" -v n="$count" -v m="$memory" -v i="$inodes" -v b="$base" -v c="$checks" \
        'BEGIN { printf "| %s | %s | %.3f | %d | %.1f | %s | %.2f | %s |\n", p, o, w, n, m / 1024, i, (b > 0 ? w / b : 0), c }'
    done
  done
  echo
  for place in cold "first (cached)" second disk tmpfs; do
    tool_medians "$1" "$place" |
      awk -F'\t' -v p="$place" '{ m[$1] = $2; if ($1 != "fenwyrd-cli" && fastest == "") fastest = $1 } END {
        if (fastest != "" && ("fenwyrd-cli" in m)) printf "fenwyrd-cli ÷ fastest peer (%s), %s: %.2f\n", fastest, p, m["fenwyrd-cli"] / m[fastest]
        if (p == "second") {
          if ("hardlink" in m) printf "fenwyrd-cli second run ÷ hardlink second run: %.2f\n", m["fenwyrd-cli"] / m["hardlink"]
        } }'
  done
  first=$(awk -F'\t' -v t="$1" '$1 == t && $2 == "first (cached)" && $3 == "fenwyrd-cli" { print $5 }' "$results" | median)
  second=$(awk -F'\t' -v t="$1" '$1 == t && $2 == "second" && $3 == "fenwyrd-cli" { print $5 }' "$results" | median)
  if [ -n "$first" ] && [ -n "$second" ]; then
    awk -v f="$first" -v s="$second" 'BEGIN { printf "fenwyrd-cli second run ÷ its own first run in the page cache: %.2f\n", s / f }'
  fi
  if grep -q "^$1	" "$steps"; then
    echo
    echo "| place (step_timing) | step 3 s | candidate bytes | bytes read | threads | longest progress interval s | its bound: 0.5 s or 1 % of step 3 |"
    echo "|---|---:|---:|---:|---:|---:|---|"
    awk -F'\t' -v t="$1" '$1 == t { n = split($3, f, " "); for (i = 1; i < n; i += 2) v[f[i]] = f[i + 1]
      bound = v["step3_seconds"] / 100; if (bound < 0.5) bound = 0.5
      printf "| %s | %.3f | %.0f | %.0f | %d | %.3f | %.3f s: %s |\n", $2, v["step3_seconds"], v["candidate_bytes"], v["bytes_read"], v["threads"],
        v["longest_progress_interval"], bound, v["longest_progress_interval"] <= bound ? "met" : "NOT met" }' "$steps"
  fi
  if [ -s "$scratch/readers_$1" ]; then
    echo
    cat "$scratch/readers_$1"
  fi
  freeing=$(awk '/^freeing alone/ { print $(NF - 1) }' "$scratch/readers_$1" 2>/dev/null | tail -1)
  if [ -n "$freeing" ]; then
    # What each tool took beyond the freeing that no tool can leave out on this disk.
    tool_medians "$1" cold |
      awk -F'\t' -v f="$freeing" '{ m[$1] = $2; if ($1 != "fenwyrd-cli" && fastest == "") fastest = $1 } END {
        if (fastest != "" && ("fenwyrd-cli" in m))
          printf "cold beyond freeing alone (%.3f s): fenwyrd-cli %.3f s, %s %.3f s: %.2f\n", f, m["fenwyrd-cli"] - f, fastest, m[fastest] - f, (m["fenwyrd-cli"] - f) / (m[fastest] - f) }'
  fi
}

for tree in $trees; do
  master="$disk_dir/masters/$tree"
  ensure_master "$tree"
  files=$(wc -l <"$master.manifest")
  tree_runs=$runs
  tree_places=$places
  tree_readers=$readers
  [ "$tree" = N ] && tree_runs=$n_runs && tree_places=$n_places && tree_readers=$n_readers
  [ "$tree" = B ] && tree_runs=$b_runs
  [ "$tree" = P ] && tree_runs=1
  : >"$scratch/readers_$tree"
  for place in $tree_places; do
    copy="$disk_dir/copy"
    [ "$place" = tmpfs ] && copy="$tmpfs_dir/copy"
    # The peers side by side, run after run, so that the machine's load falls on all alike.
    for run in $(seq "$tree_runs"); do
      for tool in fenwyrd-cli hardlink jdupes rdfind; do
        [ "$tree" = P ] && [ "$tool" != fenwyrd-cli ] && continue
        fresh_copy "$master" "$copy" "$place"
        if [ "$place" = second ]; then
          timed_run "$tree" "$place" "$tool" "$run" "$copy" "$master.manifest" "first (cached)"
          timed_run "$tree" "$place" "$tool" "$run" "$copy" "$master.manifest" second
        else
          timed_run "$tree" "$place" "$tool" "$run" "$copy" "$master.manifest" "$place"
        fi
      done
    done
    if [[ "$tree" =~ ^[MNP]$ ]] && [ "$place" != tmpfs ]; then
      fresh_copy "$master" "$copy" "$place"
      if [ "$place" = second ]; then
        (cd "$scratch" && $cli --yes "$copy" >/dev/null 2>&1)
        step_figures "$tree" second "$copy"
      elif [ "$place" = cold ]; then
        step_figures "$tree" cold "$copy" "$scratch/candidates"
        bytes=$(awk -F'\t' -v t="$tree" '$1 == t && $2 == "cold" { split($3, f, " "); for (i = 1; i < length(f); i += 2) if (f[i] == "candidate_bytes") print f[i + 1] }' "$steps" | tail -1)
        step3=$(awk -F'\t' -v t="$tree" '$1 == t && $2 == "cold" { split($3, f, " "); print f[2] }' "$steps" | tail -1)
        # shellcheck disable=SC2086
        readers_against_step3 "$bytes" "$step3" $tree_readers | tee -a "$scratch/readers_$tree" >&2
        freeing_alone | tee -a "$scratch/readers_$tree" >&2
      else
        step_figures "$tree" "$place" "$copy"
      fi
    fi
  done

  if [ "$tree" = L ] && [[ " $tree_places " == *" tmpfs "* ]]; then
    # Step 3 alone on tmpfs, against what the threads could hash at best; the copy is read once
    # first, as for the timed runs (a first read after writing costs tmpfs more).
    : >"$scratch/step3_runs"
    for run in $(seq "$tree_runs"); do
      fresh_copy "$master" "$tmpfs_dir/copy" tmpfs
      "$step_timing" "$tmpfs_dir/copy" | grep step3 | sed 's/ VmHWM.*//' >>"$scratch/step3_runs"
    done
    rate=$(openssl speed -bytes 65536 -seconds 2 sha256 2>/dev/null | awk '/^sha256/ { sub(/k$/, "", $2); print $2 * 1000 }')
    sort -k2g "$scratch/step3_runs" | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }' |
      awk -v r="$rate" -v n="$(wc -l <"$scratch/step3_runs")" '{ for (i = 1; i < NF; i += 2) v[$i] = $(i + 1) } END {
        got = v["bytes_read"] / v["step3_seconds"]; best = v["threads"] * r
        printf "step 3 on tmpfs (median of %d): %.2f GB read in %.3f s by %d hashing threads: %.2f GB/s, %.0f%% of %d × %.2f GB/s\n",
          n, v["bytes_read"] / 1e9, v["step3_seconds"], v["threads"], got / 1e9, 100 * got / best, v["threads"], r / 1e9 }' \
      >>"$scratch/readers_$tree"
  fi
  if [ "$tree" = B ] && [[ " $tree_places " == *" tmpfs "* ]]; then
    # The same one group at a quarter and a half of its size: linear handling doubles the time
    # with the files, a quadratic one quadruples it.
    line="tree B's group on tmpfs, fenwyrd-cli:"
    for part in B-quarter B-half B; do
      ensure_master "$part"
      fresh_copy "$disk_dir/masters/$part" "$tmpfs_dir/copy" tmpfs
      (cd "$scratch" && /usr/bin/time -f "%e" -o "$scratch/time" "$cli" --yes "$tmpfs_dir/copy" >/dev/null 2>&1)
      "$tree_tool" check "$tmpfs_dir/copy" "$disk_dir/masters/$part.manifest" >/dev/null
      line="$line $(wc -l <"$disk_dir/masters/$part.manifest") files $(tail -1 "$scratch/time") s,"
    done
    echo "${line%,}" >>"$scratch/readers_$tree"
  fi
  if [ "$tree" = N ]; then
    mkdir -p "$scratch/empty"
    (cd "$scratch" && /usr/bin/time -f "%M" -o "$scratch/time" "$cli" --yes "$scratch/empty" >/dev/null 2>&1) || true
    empty=$(cat "$scratch/time")
    for place in cold "first (cached)" disk tmpfs; do
      peak=$(awk -F'\t' -v p="$place" '$1 == "N" && $2 == p && $3 == "fenwyrd-cli" { print $6 }' "$results" | sort -g | tail -1)
      [ -z "$peak" ] && continue
      awk -v p="$place" -v e="$empty" -v m="$peak" -v f="$files" 'BEGIN {
        printf "fenwyrd-cli peak memory, %s: %.1f MiB, the empty run %.1f MiB: %.0f bytes per file above it\n",
          p, m / 1024, e / 1024, (m - e) * 1024 / f }' >>"$scratch/readers_$tree"
    done
  fi

  echo
  echo "### Tree $tree ($files files)"
  table "$tree"
  echo "load at the end of tree $tree: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$tree_tool" remove "$disk_dir/copy"
  "$tree_tool" remove "$tmpfs_dir/copy"
done
