#!/usr/bin/env bash
# Memory against the number of files and the share of copies: fenwyrd-cli over trees of files of
# a few bytes (bench_tree small), each with 10 % and with 55 % of its files copies.
#
#   bench/memory.sh                          1, 2 and 4 million files, previews
#   SIZES="1000000" SHARES=55 RUN=1 bench/memory.sh
#
# Each row is one run of fenwyrd-cli --no-cache (warm: the tree's statuses and content read once
# before): its peak resident size from /usr/bin/time -f %M, and its anonymous memory's peak,
# RssAnon of /proc/PID/status read every 20 ms while it runs. Then the slopes between the sizes:
# bytes a file more, of each share.
#
# Settings (environment): DISK_DIR (default /var/tmp/fenwyrd-memory; the trees go on a disk, as a
# tmpfs takes a page a file: 4 million files need 16 GB of it), SIZES (default
# "1000000 2000000 4000000"), SHARES (default "10 55"), RUN (default 0: previews; 1 also a real
# run of each tree after its preview, with --yes, on the same tree), KEEP (default 0: each tree is
# removed after its rows), WARM (default 1; 0 leaves the tree as it is: memory does not depend on
# it, and reading ten million files first takes minutes), CLI (another fenwyrd-cli to measure,
# e.g. an older build).
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
disk_dir=${DISK_DIR:-/var/tmp/fenwyrd-memory}
sizes=${SIZES:-"1000000 2000000 4000000"}
shares=${SHARES:-"10 55"}
real_run=${RUN:-0}
keep=${KEEP:-0}
warm=${WARM:-1}

source "$bench/build_bench.sh"
build_bench time procps
cli=${CLI:-$cli}
mkdir -p "$disk_dir"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CACHE_HOME="$scratch/home/cache"
mkdir -p "$HOME"

# Prints "peak_resident_kb peak_anonymous_kb duplicates" of one run of fenwyrd-cli.
measure() {  # tree option...
  local tree=$1
  shift
  /usr/bin/time -f %M -o "$scratch/time" "$cli" --no-cache "$@" "$tree" >"$scratch/log" 2>&1 &
  local timer=$! pid="" anon=0 now
  while kill -0 "$timer" 2>/dev/null; do
    [ -n "$pid" ] || pid=$(pgrep -P "$timer" -n || true)
    if [ -n "$pid" ]; then
      now=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      [ "${now:-0}" -gt "$anon" ] && anon=$now
    fi
    sleep 0.02
  done
  wait "$timer" || { echo "fenwyrd-cli failed over $tree" >&2; tail -5 "$scratch/log" >&2; return 1; }
  local found
  found=$(grep -oE '(可處理|處理了) [0-9]+' "$scratch/log" | grep -oE '[0-9]+' | tail -1)
  echo "$(cat "$scratch/time") $anon ${found:-0}"
}

echo "$(date -u '+%Y-%m-%d %H:%M') UTC, nproc $(nproc), $(grep -q sha_ni /proc/cpuinfo && echo with || echo without)" \
  "SHA extensions, $(df -T "$disk_dir" | awk 'NR==2 {print $2}') under $disk_dir; uptime:$(uptime | sed 's/.*load/ load/')"
printf '| files | copies | run | peak resident | anonymous peak | anonymous a file |\n|---|---|---|---|---|---|\n'
: >"$scratch/rows"
for share in $shares; do
  for size in $sizes; do
    tree="$disk_dir/small-$size-$share"
    [ -d "$tree" ] || "$tree_tool" small "$size" "$share" "$tree"
    [ "$warm" = 0 ] || "$tree_tool" warm "$tree" >/dev/null
    kinds="preview"
    [ "$real_run" = 1 ] && kinds="preview run"
    for kind in $kinds; do
      if [ "$kind" = preview ]; then read -r resident anon found < <(measure "$tree" --preview); else
        read -r resident anon found < <(measure "$tree" --yes); fi
      echo "$share $size $kind $anon" >>"$scratch/rows"
      printf '| %s | %s %% (%s) | %s | %s MB | %s MB | %s B |\n' "$size" "$share" "$found" "$kind" \
        $((resident / 1024)) $((anon / 1024)) $((anon * 1024 / size))
    done
    [ "$keep" = 1 ] || "$tree_tool" remove "$tree"
  done
done
# The slope of each share and kind: least squares over its sizes, in bytes a file.
awk '{ k = $1 " % copies, " $3; n[k]++; sx[k] += $2; sy[k] += $4 * 1024; sxx[k] += $2 * $2; sxy[k] += $2 * $4 * 1024 }
     END { for (k in n) if (n[k] > 1) printf "slope, %s: %.0f bytes a file\n", k,
           (n[k] * sxy[k] - sx[k] * sy[k]) / (n[k] * sxx[k] - sx[k] * sx[k]) }' "$scratch/rows" | sort
