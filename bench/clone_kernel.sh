#!/usr/bin/env bash
# --method clone against a link run over tree M on one XFS image made with reflink, and what the
# kernel spends in the deduplicating calls themselves: hyperfine medians of the two runs (a fresh
# copy restored before each by --prepare), then the ioctl calls of clone runs under strace.
#
#   bench/clone_kernel.sh
#
# Places:
#   warm  a fresh copy read into the page cache, then the tool.
#   cold  a fresh copy, then the volume unmounted and mounted again (its page and inode caches
#         gone, the rest of the machine's left alone), then the tool. The loop device reads its
#         image with direct I/O, so a cold run reads from where the image lies.
# Kernel share: for each place, KERNEL_RUNS (3) clone runs under `strace -f -ttt -T -e trace=ioctl`,
# and per request the calls, their time summed over the threads and the wall time with at least
# one in flight (bench/ioctl_in_flight.py); strace slows every call it stops, so these bound the
# kernel's share from above. Then one clone run under perf record: the samples under the
# deduplicating call and the extent map, and the wall time with a thread in each
# (bench/perf_in_flight.py); and one clone and one link run under /usr/bin/time.
#
# Needs root (the loop device). Settings (environment): IMAGE (default
# /var/tmp/fenwyrd-clone-kernel.img, sparse, 8 GiB at most; removed at the end), RUNS (default
# 5), KERNEL_RUNS (default 3), PLACES (default "warm cold").
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
image=${IMAGE:-/var/tmp/fenwyrd-clone-kernel.img}
runs=${RUNS:-5}
kernel_runs=${KERNEL_RUNS:-3}
places=${PLACES:-"warm cold"}

if [ "$(id -u)" != 0 ]; then
  echo "bench/clone_kernel.sh needs root: it loop-mounts an XFS image" >&2
  exit 2
fi
source "$bench/build_bench.sh"
build_bench xfsprogs hyperfine strace util-linux time linux-perf

scratch=$(mktemp -d /var/tmp/fenwyrd-clone-kernel.XXXXXX)
volume="$scratch/volume"
device=""
cleanup() {
  umount "$volume" 2>/dev/null || umount -l "$volume" 2>/dev/null || true
  [ -n "$device" ] && losetup -d "$device" 2>/dev/null || true
  rm -rf "$scratch"
  rm -f "$image"
}
trap cleanup EXIT
mkdir -p "$volume" "$scratch/home"
truncate -s 8G "$image"
mkfs.xfs -q -f -m reflink=1 "$image"
device=$(losetup -f --show --direct-io=on "$image")
mount "$device" "$volume"

master="$volume/master"
copy="$volume/copy"
"$tree_tool" generate M "$master"
"$tree_tool" manifest "$master" "$scratch/M.manifest"

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config"
export XDG_CACHE_HOME="$scratch/home/cache"
clone="$cli --yes --no-cache --method clone $copy"
link="$cli --yes --no-cache $copy"
restore="$tree_tool remove $copy && $tree_tool copy $master $copy && sync"
remount="umount $volume && mount $device $volume"
declare -A prepare=([warm]="$restore && $tree_tool warm $copy" [cold]="$restore && $remount")

echo "machine: $(nproc) cores, SHA extensions: $(grep -q -w sha_ni /proc/cpuinfo && echo yes || echo no)," \
  "kernel $(uname -r); image on $(findmnt -n -o SOURCE,FSTYPE -T "$(dirname "$image")")"
for place in $places; do
  echo
  echo "== $place, $(date -u +%H:%M) UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
  hyperfine --runs "$runs" --style basic --export-json "$scratch/$place.json" \
    --prepare "${prepare[$place]}" -n clone "$clone" --prepare "${prepare[$place]}" -n link "$link" >/dev/null
  python3 - "$scratch/$place.json" <<'MEDIANS'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print("| run | median wall s | runs (s) |")
print("|---|---:|---|")
for r in results:
    print(f"| {r['command']} | {r['median']:.3f} | {' '.join(f'{t:.3f}' for t in r['times'])} |")
MEDIANS
  # The ioctl calls of clone runs, each with its start and duration, then per request: the calls,
  # their summed time and the wall time with at least one of them in flight; beside them each
  # run's CPU seconds.
  for run in $(seq "$kernel_runs"); do
    eval "${prepare[$place]}"
    strace -f -ttt -T -e trace=ioctl -o "$scratch/strace" $clone >/dev/null 2>&1 || true
    python3 "$bench/ioctl_in_flight.py" "$scratch/strace"
  done
  # CPU samples of one clone run (perf, 999 Hz, every thread): those under the deduplicating
  # call and under the extent map, each sample about a millisecond of one core.
  eval "${prepare[$place]}"
  perf record -q -F 999 -g -o "$scratch/perf.data" -- $clone >/dev/null 2>&1 || true
  perf script -i "$scratch/perf.data" -F tid,time,ip,sym 2>/dev/null >"$scratch/perf.txt"
  python3 "$bench/perf_in_flight.py" "$scratch/perf.txt" 999 vfs_dedupe_file_range xfs_vn_fiemap
  for run in clone link; do
    eval "${prepare[$place]}"
    command=$clone && [ $run = link ] && command=$link
    /usr/bin/time -f "$run: wall %e s, user %U s, system %S s" $command 2>&1 >/dev/null | tail -1
  done
done
eval "$restore"
"$tree_tool" check "$copy" "$scratch/M.manifest" >/dev/null && echo "check of a fresh copy: ok"
eval "$clone" >/dev/null 2>&1 || true
if "$tree_tool" check "$copy" "$scratch/M.manifest" >/dev/null; then echo "check after a clone run: ok"; else echo "check after a clone run: FAILED"; fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
