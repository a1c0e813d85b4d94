#!/usr/bin/env bash
# The digest cache's and step 4's targets, one table per tree: what a second run reads and takes,
# the warm tmpfs run with step 4's time per replacement, and cold first runs with each step's time.
#
#   bench/targets.sh                       trees M and N (N takes half an hour with its peer)
#   TREES=M RUNS=5 bench/targets.sh
#
# Rows (fenwyrd-cli --yes unless said; each copy fresh from the master and left 3 s to settle,
# "cold" after sync and vm.drop_caches=3, "warm" read into the page cache before):
#   cold first            fenwyrd-cli with an empty cache, --no-cache, and the peers (PEERS; tree N
#                         N_PEERS); then step_timing on another cold copy for each step's seconds
#   preview, then run     --preview, then the run over the same copy and cache (the second run
#                         cold after the cache dropped, and warm), against its own first run
#   categories, then run  --categories images,videos (the PDF's groups left out), then a run of
#                         every category, which reads only what the first left out
#   second over linked    the run again over the copy it linked, beside hardlink -t's second run
#                         (tree M only: hardlink takes minutes over tree N)
#   tmpfs warm            fenwyrd-cli and hardlink -t on a tmpfs; step_timing's step 4 per replacement
# Each fenwyrd-cli row gives rchar and read_bytes from /proc/PID/io (a reaped child's counts are
# added to its parent's): the bytes the process read, and those fetched from the disk.
#
# Settings (environment): DISK_DIR (default /var/tmp/fenwyrd-targets, its own masters and copies),
# TMPFS_DIR (default /dev/shm/fenwyrd-targets), TREES (default "M N"), RUNS (default 3), N_RUNS
# (default 1), PEERS (default "hardlink jdupes rdfind"), N_PEERS (default "jdupes": the fastest on
# tree N, each peer takes minutes there), CASES (default "cold preview categories linked tmpfs";
# N_CASES "cold preview": every copy of tree N takes a minute or two), TIME_LIMIT (default 600 s
# per tool and copy).
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
disk_dir=${DISK_DIR:-/var/tmp/fenwyrd-targets}
tmpfs_dir=${TMPFS_DIR:-/dev/shm/fenwyrd-targets}
trees=${TREES:-"M N"}
runs=${RUNS:-3}
n_runs=${N_RUNS:-1}
peers=${PEERS:-"hardlink jdupes rdfind"}
n_peers=${N_PEERS:-"jdupes"}
cases=${CASES:-"cold preview categories linked tmpfs"}
n_cases=${N_CASES:-"cold preview"}
time_limit=${TIME_LIMIT:-600}

source "$bench/build_bench.sh"
build_bench util-linux jdupes rdfind time coreutils procps

if [ "$(id -u)" != 0 ] || ! sync || ! sysctl -q vm.drop_caches=3 2>/dev/null; then
  echo "the page cache cannot be dropped here (needs root and a writable vm.drop_caches): no cold rows" >&2
  exit 1
fi
drop_caches() { drop_caches_and_settle "$disk_dir"; }
mkdir -p "$disk_dir/masters" "$tmpfs_dir"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; "$tree_tool" remove "$disk_dir/copy"; "$tree_tool" remove "$tmpfs_dir/copy"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
mkdir -p "$HOME"
results="$scratch/results.tsv"
: >"$results"

ensure_master() {  # tree
  local master="$disk_dir/masters/$1"
  if [ ! -f "$master.manifest" ]; then
    "$tree_tool" remove "$master"
    "$tree_tool" generate "$1" "$master"
    "$tree_tool" manifest "$master" "$master.manifest.part"
    mv "$master.manifest.part" "$master.manifest"
  fi
}

fresh_copy() {  # master copy cold|warm
  "$tree_tool" remove "$2"
  "$tree_tool" copy "$1" "$2"
  # The cache keeps no digest of a file changed within 2 s before its reading: a user's files
  # are older than that, a copy just made is not.
  sleep 3
  sync
  if [ "$3" = cold ]; then drop_caches; else "$tree_tool" warm "$2"; fi
}

new_cache() { rm -rf "$scratch/cache" && mkdir -p "$scratch/cache"; }

tool_command() {  # tool folder
  case $1 in
    hardlink) echo "hardlink -t $2" ;;
    jdupes) echo "jdupes -L -H -r $2" ;;
    rdfind) echo "rdfind -makehardlinks true $2" ;;
    *) echo "$cli $1 $2" ;;  # fenwyrd-cli's own arguments
  esac
}

# tree row tool label copy: one timed run; its wall time and the bytes it read go to results.
measure() {
  local started ended io status=ok
  started=$EPOCHREALTIME
  # shellcheck disable=SC2016
  io=$(cd "$scratch" && XDG_CACHE_HOME="$scratch/cache" timeout "$time_limit" sh -c \
    '"$@" >/dev/null 2>&1 || echo "exit $?"; grep -E "^(rchar|read_bytes):" /proc/$$/io' sh \
    $(tool_command "$3" "$5")) || true
  ended=$EPOCHREALTIME
  [ -z "$io" ] && status="exit 124"
  grep -q '^exit' <<<"$io" && status=$(grep '^exit' <<<"$io")
  local rchar read_bytes
  rchar=$(awk '/^rchar/ { print $2 }' <<<"$io")
  read_bytes=$(awk '/^read_bytes/ { print $2 }' <<<"$io")
  local seconds
  seconds=$(awk -v s="$started" -v e="$ended" 'BEGIN { printf "%.3f", e - s }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$4" "$seconds" "${rchar:-0}" "${read_bytes:-0}" "$status" >>"$results"
  echo "$1 | $2 | $4: $seconds s, rchar $rchar, read_bytes $read_bytes, $status, load $(cut -d' ' -f1 /proc/loadavg)" >&2
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')," \
  "SHA extensions: $(grep -q -w sha_ni /proc/cpuinfo && echo yes || echo no), kernel $(uname -r)"
echo "disk: $(findmnt -n -o SOURCE,FSTYPE,OPTIONS -T "$disk_dir" | cut -c1-70)"
echo "engine: $(git -C "$top" rev-parse --short HEAD)$(git -C "$top" diff --quiet HEAD -- scan base cli || echo ' (changed)')"
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

for tree in $trees; do
  ensure_master "$tree"
  master="$disk_dir/masters/$tree"
  copy="$disk_dir/copy"
  tree_runs=$runs tree_peers=$peers tree_cases=" $cases "
  [ "$tree" = N ] && tree_runs=$n_runs tree_peers=$n_peers tree_cases=" $n_cases "
  wants() { [[ "$tree_cases" == *" $1 "* ]]; }
  for run in $(seq "$tree_runs"); do
    # Cold first runs, the peers beside them.
    if wants cold; then
      fresh_copy "$master" "$copy" cold && new_cache
      measure "$tree" "cold first" "--yes" "fenwyrd-cli, empty cache" "$copy"
      fresh_copy "$master" "$copy" cold && new_cache
      measure "$tree" "cold first" "--yes --no-cache" "fenwyrd-cli --no-cache" "$copy"
      for peer in $tree_peers; do
        fresh_copy "$master" "$copy" cold
        measure "$tree" "cold first" "$peer" "$peer" "$copy"
      done
    fi
    # A preview, then the run: cold and warm.
    for place in cold warm; do
      wants preview || continue
      fresh_copy "$master" "$copy" "$place" && new_cache
      measure "$tree" "preview, then run, $place" "--preview --yes" "first: --preview" "$copy"
      [ "$place" = cold ] && drop_caches
      measure "$tree" "preview, then run, $place" "--yes" "second: the run" "$copy"
      fresh_copy "$master" "$copy" "$place" && new_cache
      measure "$tree" "preview, then run, $place" "--yes" "its own first run" "$copy"
    done
    # Some categories, then all.
    if wants categories; then
      fresh_copy "$master" "$copy" warm && new_cache
      measure "$tree" "categories, then run, warm" "--yes --categories images,videos" "first: images,videos" "$copy"
      measure "$tree" "categories, then run, warm" "--yes" "second: every category" "$copy"
    fi
    # The second run over the tree linked, beside hardlink's.
    if wants linked; then
      fresh_copy "$master" "$copy" warm && new_cache
      measure "$tree" "second over linked, warm" "--yes" "fenwyrd-cli first" "$copy"
      measure "$tree" "second over linked, warm" "--yes" "fenwyrd-cli second" "$copy"
      fresh_copy "$master" "$copy" warm
      measure "$tree" "second over linked, warm" hardlink "hardlink first" "$copy"
      measure "$tree" "second over linked, warm" hardlink "hardlink second" "$copy"
    fi
    if wants tmpfs; then
      fresh_copy "$master" "$tmpfs_dir/copy" warm && new_cache
      measure "$tree" "tmpfs warm" "--yes" "fenwyrd-cli" "$tmpfs_dir/copy"
      fresh_copy "$master" "$tmpfs_dir/copy" warm
      measure "$tree" "tmpfs warm" hardlink "hardlink" "$tmpfs_dir/copy"
    fi
  done
  if [ -d "$copy" ]; then
    "$tree_tool" check "$copy" "$master.manifest" >/dev/null || echo "tree $tree: the last copy FAILED its check" >&2
  fi

  # Each step's time, cold, and step 4's per replacement on the tmpfs (median of the runs).
  cold_steps=""
  wants cold && fresh_copy "$master" "$copy" cold &&
    cold_steps=$("$step_timing" "$copy" --journal "$scratch/journals" | awk '{ printf "%s %s s, ", $1, $2 }')
  tmpfs_step4=""
  if wants tmpfs; then
    for run in $(seq "$tree_runs"); do
      fresh_copy "$master" "$tmpfs_dir/copy" warm
      "$step_timing" "$tmpfs_dir/copy" --journal "$scratch/journals" | awk '/^step4/ { print $2, $4 }'
    done >"$scratch/step4"
    tmpfs_step4=$(sort -g "$scratch/step4" | awk '{ v[NR] = $0 } END { split(v[int((NR + 1) / 2)], f, " ");
      printf "%.3f s for %d duplicates, %.1f µs each", f[1], f[2], f[1] * 1e6 / f[2] }')
  fi

  echo
  echo "### Tree $tree ($(wc -l <"$master.manifest") files), $(date -u +%F), $(date -u +%H:%M) UTC"
  echo
  echo "| case | run | median wall s | runs | rchar MB | read_bytes MB | status |"
  echo "|---|---|---:|---:|---:|---:|---|"
  awk -F'\t' -v t="$tree" '$1 == t { key = $2 "\t" $3; if (!(key in n)) order[++k] = key
      n[key]++; w[key] = w[key] " " $4; r[key] = r[key] " " $5; b[key] = b[key] " " $6; s[key] = s[key] ($7 == "ok" ? "" : " " $7) }
    function med(list,   v, m, i, j, x) { m = split(substr(list, 2), v, " ")
      for (i = 2; i <= m; i++) { x = v[i]; for (j = i - 1; j > 0 && v[j] + 0 > x + 0; j--) v[j + 1] = v[j]; v[j + 1] = x }
      return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2 }
    END { for (i = 1; i <= k; i++) { key = order[i]; split(key, f, "\t")
      printf "| %s | %s | %.3f | %d | %.1f | %.1f | %s |\n", f[1], f[2], med(w[key]), n[key], med(r[key]) / 1e6, med(b[key]) / 1e6, s[key] == "" ? "ok" : s[key] } }' "$results" |
    tee "$scratch/table_$tree"
  echo
  # The ratios the targets speak of, from the medians above.
  awk -F'|' '{ for (i = 2; i <= 4; i++) gsub(/^ +| +$/, "", $i); m[$2 "/" $3] = $4 }
    function ratio(text, a, b) { if ((a in m) && (b in m) && m[b] > 0) printf "%s: %.2f\n", text, m[a] / m[b] }
    END {
      ratio("preview, then run, cold: the run ÷ its own first run (target 0.1)", "preview, then run, cold/second: the run", "preview, then run, cold/its own first run")
      ratio("preview, then run, warm: the run ÷ its own first run (target 0.1)", "preview, then run, warm/second: the run", "preview, then run, warm/its own first run")
      ratio("second over the linked tree: fenwyrd-cli ÷ hardlink -t (target 0.25)", "second over linked, warm/fenwyrd-cli second", "second over linked, warm/hardlink second")
      ratio("tmpfs warm: fenwyrd-cli ÷ hardlink -t (target 0.5)", "tmpfs warm/fenwyrd-cli", "tmpfs warm/hardlink")
      ratio("cold first: the cache'"'"'s own cost, empty cache ÷ --no-cache", "cold first/fenwyrd-cli, empty cache", "cold first/fenwyrd-cli --no-cache")
      fastest = ""; for (key in m) if (key ~ /^cold first\// && key !~ /fenwyrd-cli/ && (fastest == "" || m[key] < m[fastest])) fastest = key
      if (fastest != "") ratio("cold first: fenwyrd-cli ÷ the fastest peer, " substr(fastest, 12) " (target M 0.5, N 0.35)", "cold first/fenwyrd-cli, empty cache", fastest)
    }' "$scratch/table_$tree"
  [ -n "$cold_steps" ] && echo "cold steps (step_timing): ${cold_steps%, }"
  [ -n "$tmpfs_step4" ] && echo "step 4 on the tmpfs (step_timing, median of $tree_runs): $tmpfs_step4"
  echo "load at the end of tree $tree: $(cut -d' ' -f1-3 /proc/loadavg)"
done
