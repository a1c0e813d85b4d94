#!/usr/bin/env bash
# A preview with --report, then --apply of the plan it wrote, against one plain run, on tree M
# from a cold disk: the wall time of each and the bytes read from the disk (read_bytes of
# /proc/PID/io, which counts the children a shell has waited for). Then the plan of tree N,
# written by a preview over its master (a preview changes nothing), read back and written
# again by plan_timing.
#
#   bench/plan.sh                  RUNS (default 3), DISK_DIR (default /var/tmp/fenwyrd-bench,
#                                  where run.sh keeps the master trees), WORK_DIR (the copies,
#                                  default /var/tmp/fenwyrd-plan-bench), TREES (default "M N")
#   VOLUME=ext4 bench/plan.sh      tree M's copies on a loop-mounted image made by mkfs.ext4 with
#                                  its defaults (a journal, mounted without discard: a desktop
#                                  installer's volume, trimmed now and then by fstrim), IMAGE
#                                  (default /var/tmp/fenwyrd-plan-bench.img, sparse, 6 GiB at
#                                  most, removed at the end)
# Needs root for the cold place (sync; sysctl vm.drop_caches=3) and the loop mount.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
disk_dir=${DISK_DIR:-/var/tmp/fenwyrd-bench}
work=${WORK_DIR:-/var/tmp/fenwyrd-plan-bench}
runs=${RUNS:-3}
trees=${TREES:-"M N"}

source "$bench/build_bench.sh"
build_bench procps
plan_timing="$build/plan_timing"
if [ "$(id -u)" != 0 ] || ! sysctl -q vm.drop_caches=3 2>/dev/null; then
  echo "the page cache cannot be dropped here (needs root): nothing measured" >&2
  exit 1
fi
drop_caches() { drop_caches_and_settle "$disk_dir"; }

mkdir -p "$work/home"
copies="$work"
if [ "${VOLUME:-}" = ext4 ]; then
  image=${IMAGE:-/var/tmp/fenwyrd-plan-bench.img}
  copies="$work/volume"
  cleanup() {
    umount "$copies" 2>/dev/null || umount -l "$copies" 2>/dev/null || true
    rm -f "$image"
  }
  trap cleanup EXIT
  mkdir -p "$copies"
  truncate -s 6G "$image"
  mkfs.ext4 -q -F "$image"
  mount -o loop "$image" "$copies"
elif [ -n "${VOLUME:-}" ]; then
  echo "VOLUME: only ext4 is known" >&2
  exit 2
fi
# The history, journals and digest cache of these runs stay out of the user's own.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"

ensure_master() {  # tree
  local master="$disk_dir/masters/$1"
  if [ ! -f "$master.manifest" ]; then
    mkdir -p "$disk_dir/masters"
    "$tree_tool" remove "$master"
    "$tree_tool" generate "$1" "$master"
    "$tree_tool" manifest "$master" "$master.manifest.part"
    mv "$master.manifest.part" "$master.manifest"
  fi
}

# Runs the command in a subshell; prints "seconds read_bytes".
measured() {
  local started ended bytes
  started=$EPOCHREALTIME
  bytes=$( ("$@" >/dev/null 2>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    awk '/^read_bytes/ { print $2 }' "/proc/$BASHPID/io"))
  ended=$EPOCHREALTIME
  awk -v s="$started" -v e="$ended" -v b="$bytes" 'BEGIN { printf "%.3f %d\n", e - s, b }'
}

plain_run() { "$cli" --yes "$1"; }
preview_then_apply() {
  "$cli" --preview --report "$work/plan.json" "$1" && "$cli" --apply "$work/plan.json" --yes
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tree M's copies on: $(findmnt -n -o FSTYPE,OPTIONS --target "$copies")"
if [[ " $trees " == *" M "* ]]; then
  ensure_master M
  master="$disk_dir/masters/M"
  copy="$copies/M"
  : >"$work/results"
  for run in $(seq "$runs"); do
    for way in plain_run preview_then_apply; do
      "$tree_tool" remove "$copy"
      "$tree_tool" copy "$master" "$copy"
      # Each run starts as the first: no history, journals or digests of the one before.
      rm -rf "$HOME/.fenwyrd_history.json" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
      drop_caches
      read -r seconds bytes < <(measured "$way" "$copy")
      inodes=$("$tree_tool" check "$copy" "$master.manifest")
      printf '%s\t%s\t%s\t%s\n' "$way" "$seconds" "$bytes" "$inodes" >>"$work/results"
      echo "M cold $way run $run: $seconds s, $bytes bytes read, $inodes inodes, load $(cut -d' ' -f1 /proc/loadavg)" >&2
    done
  done
  "$tree_tool" remove "$copy"
  for way in plain_run preview_then_apply; do
    s=$(awk -F'\t' -v w="$way" '$1 == w { print $2 }' "$work/results" | median)
    b=$(awk -F'\t' -v w="$way" '$1 == w { print $3 }' "$work/results" | median)
    echo "M cold $way: median $s s, median $b bytes read"
  done
fi
if [[ " $trees " == *" N "* ]]; then
  ensure_master N
  "$cli" --preview --report "$work/plan-N.json" "$disk_dir/masters/N" >/dev/null
  "$plan_timing" "$work/plan-N.json" "$runs"
  rm -f "$work/plan-N.json"
fi
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
