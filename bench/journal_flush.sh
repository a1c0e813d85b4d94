#!/usr/bin/env bash
# What flushing the journal before the renames it announces costs: fenwyrd-cli --yes on tree M
# against the same program built without that flush (the checkout's HEAD with the journal's
# fdatasync taken out, built apart), or against BASE when given, cold and warm, the two
# alternating, on the disk and on an ext4 image made with mkfs.ext4's defaults.
#
#   bench/journal_flush.sh    BASE (default: HEAD without the flush), RUNS (default 5), DISK_DIR
#                             (default /var/tmp/fenwyrd-bench, where run.sh keeps the master
#                             trees), WORK_DIR (default /var/tmp/fenwyrd-flush-bench), PLACES
#                             (default "disk ext4"), IMAGE (default /var/tmp/fenwyrd-flush-bench.img,
#                             sparse, 6 GiB at most, removed at the end), FLUSHES_ONLY=1 (only
#                             the second part)
# Then the flushes themselves: each run under strace -T, the journal's fdatasync calls counted
# and their time summed.
# Needs root for the cold runs (sync; sysctl vm.drop_caches=3) and the loop mount.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
disk_dir=${DISK_DIR:-/var/tmp/fenwyrd-bench}
work=${WORK_DIR:-/var/tmp/fenwyrd-flush-bench}
runs=${RUNS:-5}
places=${PLACES:-"disk ext4"}
base=${BASE:-}

source "$bench/build_bench.sh"
build_bench
if [ "$(id -u)" != 0 ] || ! sysctl -q vm.drop_caches=3 2>/dev/null; then
  echo "the page cache cannot be dropped here (needs root): nothing measured" >&2
  exit 1
fi
drop_caches() { sync && sysctl -q vm.drop_caches=3; }

image=${IMAGE:-/var/tmp/fenwyrd-flush-bench.img}
cleanup() {
  umount "$work/volume" 2>/dev/null || umount -l "$work/volume" 2>/dev/null || true
  rm -f "$image"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/volume"

# The program without the flush, or as BASE was, built apart from the checkout.
rm -rf "$work/base-source"
mkdir -p "$work/base-source"
git -C "$top" archive "${base:-HEAD}" | tar -x -C "$work/base-source"
if [ -z "$base" ]; then
  journal_source="$work/base-source/scan/journal/run_journal.cpp"
  grep -q 'output_->sync_data();' "$journal_source"
  sed -i 's/output_->sync_data();/(void)0;/' "$journal_source"
fi
cmake -S "$work/base-source" -B "$work/base-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFENWYRD_BUILD_APP=OFF -DFENWYRD_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/base-build" --target fenwyrd-cli >/dev/null
base_cli="$work/base-build/cli/fenwyrd-cli"

export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
master="$disk_dir/masters/M"
if [ ! -f "$master.manifest" ]; then
  mkdir -p "$disk_dir/masters"
  "$tree_tool" remove "$master"
  "$tree_tool" generate M "$master"
  "$tree_tool" manifest "$master" "$master.manifest.part"
  mv "$master.manifest.part" "$master.manifest"
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

one_run() {  # program copy warmth
  "$tree_tool" remove "$2"
  "$tree_tool" copy "$master" "$2"
  rm -rf "$HOME/.fenwyrd_history.json" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  if [ "$3" = cold ]; then drop_caches; else find "$2" -type f -exec cat {} + >/dev/null; sync; fi
  local started=$EPOCHREALTIME
  "$1" --yes "$2" >/dev/null
  local ended=$EPOCHREALTIME
  echo "  tree check: $("$tree_tool" check "$2" "$master.manifest")" >&2
  awk -v s="$started" -v e="$ended" 'BEGIN { printf "%.3f\n", e - s }'
}

flush_times() {  # copy warmth: prints "flushes seconds_in_them"
  "$tree_tool" remove "$1"
  "$tree_tool" copy "$master" "$1"
  rm -rf "$HOME/.fenwyrd_history.json" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  if [ "$2" = cold ]; then drop_caches; else find "$1" -type f -exec cat {} + >/dev/null; sync; fi
  strace -f -y -qq -T -e trace=fdatasync -o "$work/trace" "$cli" --yes "$1" >/dev/null
  awk '/\.jsonl>/ && !/resumed/ { n++ } /fdatasync/ { if (match($0, /<[0-9.]+>$/)) t += substr($0, RSTART + 1, RLENGTH - 2) }
    END { printf "%d %.4f\n", n, t }' "$work/trace"
}

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, SHA extensions: $(grep -q sha_ni /proc/cpuinfo && echo yes || echo no), load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/results"
: >"$work/flushes"
for place in $places; do
  copies="$work"
  if [ "$place" = ext4 ]; then
    truncate -s 6G "$image"
    mkfs.ext4 -q -F "$image"
    mount -o loop "$image" "$work/volume"
    copies="$work/volume"
  fi
  echo "$place: $(findmnt -n -o SOURCE,FSTYPE,OPTIONS --target "$copies")"
  for warmth in cold warm; do
    for run in $(seq "$runs"); do
      read -r count seconds < <(flush_times "$copies/M" "$warmth")
      printf '%s\t%s\t%s\t%s\n' "$place" "$warmth" "$count" "$seconds" >>"$work/flushes"
      echo "$place $warmth flushes run $run: $count, $seconds s in them" >&2
      [ "${FLUSHES_ONLY:-0}" = 1 ] && continue
      # Alternating, first one then the other: a drift of the machine's load falls on both.
      if [ $((run % 2)) = 1 ]; then order="base flushed"; else order="flushed base"; fi
      for which in $order; do
        program=$cli
        [ "$which" = base ] && program=$base_cli
        seconds=$(one_run "$program" "$copies/M" "$warmth")
        printf '%s\t%s\t%s\t%s\n' "$place" "$warmth" "$which" "$seconds" >>"$work/results"
        echo "$place $warmth $which run $run: $seconds s, load $(cut -d' ' -f1 /proc/loadavg)" >&2
      done
    done
  done
  "$tree_tool" remove "$copies/M"
  if [ "$place" = ext4 ]; then umount "$work/volume"; rm -f "$image"; fi
done
[ "${FLUSHES_ONLY:-0}" = 1 ] || printf '| place | run | without the flush (median) | flushed (median) | ratio |\n|---|---|---|---|---|\n'
for place in $places; do
  [ "${FLUSHES_ONLY:-0}" = 1 ] && break
  for warmth in cold warm; do
    b=$(awk -F'\t' -v p="$place" -v w="$warmth" '$1 == p && $2 == w && $3 == "base" { print $4 }' "$work/results" | median)
    f=$(awk -F'\t' -v p="$place" -v w="$warmth" '$1 == p && $2 == w && $3 == "flushed" { print $4 }' "$work/results" | median)
    awk -v p="$place" -v w="$warmth" -v b="$b" -v f="$f" 'BEGIN { printf "| %s | %s | %.3f s | %.3f s | %.3f |\n", p, w, b, f, f / b }'
  done
done
printf '\n| place | run | journal flushes | time in them (median) |\n|---|---|---|---|\n'
for place in $places; do
  for warmth in cold warm; do
    n=$(awk -F'\t' -v p="$place" -v w="$warmth" '$1 == p && $2 == w { print $3 }' "$work/flushes" | median)
    t=$(awk -F'\t' -v p="$place" -v w="$warmth" '$1 == p && $2 == w { print $4 }' "$work/flushes" | median)
    echo "| $place | $warmth | $n | $t s |"
  done
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
