#!/usr/bin/env bash
# Tree M, cold, on a disk that pays for every request it serves: a loop device whose reads the
# block layer holds to IOPS requests a second (the blkio controller of cgroup v1). Beside
# fenwyrd-cli and its peers, step 3 alone (step_timing) and plain readers over the same candidate
# files (cat, 1, 4 and 16 at once) show whether step 3 keeps up with what the disk allows.
#
# This stands in for a spinning disk only in part: every request costs the same, so it shows
# how many requests a tool makes and how many it keeps waiting at once, not how far the heads
# travel between them. Needs root, a free loop device and the blkio controller; says which is
# missing and stops otherwise.
#
# Settings (environment): IOPS (default 1000), IMAGE (the loop device's backing file, default
# /var/tmp/fenwyrd-slow-disk.img, 2 GiB, removed at the end), DISK_DIR (where bench/run.sh keeps
# the master trees, default /var/tmp/fenwyrd-bench).
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
iops=${IOPS:-1000}
image=${IMAGE:-/var/tmp/fenwyrd-slow-disk.img}
disk_dir=${DISK_DIR:-/var/tmp/fenwyrd-bench}
blkio=/sys/fs/cgroup/blkio
source "$bench/readers_rate.sh"

if [ "$(id -u)" != 0 ]; then
  echo "slow disk: needs root (a loop device, a mount, the page cache dropped)"
  exit 0
fi
if [ ! -w "$blkio/cgroup.procs" ] || [ ! -e "$blkio/blkio.throttle.read_iops_device" ]; then
  echo "slow disk: no writable blkio controller of cgroup v1 at $blkio; nothing measured"
  exit 0
fi

source "$bench/build_bench.sh"
build_bench util-linux jdupes e2fsprogs time coreutils findutils procps
master="$disk_dir/masters/M"
if [ ! -f "$master.manifest" ]; then
  "$tree_tool" generate M "$master"
  "$tree_tool" manifest "$master" "$master.manifest"
fi

scratch=$(mktemp -d)
mount_point="$scratch/disk"
group="$blkio/fenwyrd-slow-disk"
loop=
cleanup() {
  mountpoint -q "$mount_point" && umount "$mount_point"
  [ -n "$loop" ] && losetup -d "$loop"
  [ -d "$group" ] && rmdir "$group"
  rm -rf "$scratch" "$image"
}
trap cleanup EXIT
export HOME="$scratch"

truncate -s 2G "$image"
if ! loop=$(losetup -f --show "$image" 2>"$scratch/err"); then
  loop=
  echo "slow disk: no loop device: $(cat "$scratch/err"); nothing measured"
  exit 0
fi
mkfs.ext4 -q "$loop"
mkdir -p "$mount_point"
mount "$loop" "$mount_point"
mkdir "$group"
echo "$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ') $iops" >"$group/blkio.throttle.read_iops_device"
copy="$mount_point/copy"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "slow disk: $loop (ext4 on $image), reads held to $iops requests a second," \
  "queue/rotational $(cat "/sys/class/block/$(basename "$loop")/queue/rotational")"

fresh_cold_copy() {
  "$tree_tool" remove "$copy"
  "$tree_tool" copy "$master" "$copy"
  sync
  sysctl -q vm.drop_caches=3
}

# Runs a command inside the throttled group, its output into a file; prints its wall seconds.
throttled() {  # output command...
  local start output=$1
  shift
  start=$(date +%s.%N)
  sh -c 'echo $$ >"$1/cgroup.procs"; shift; exec "$@"' sh "$group" "$@" >"$output" 2>&1 || true
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }'
}

fresh_cold_copy
throttled "$scratch/step_timing" "$step_timing" "$copy" --candidates "$scratch/candidates" >/dev/null
line=$(grep step3 "$scratch/step_timing")
echo "step_timing, cold: $line"
step3=$(awk '{ print $2 }' <<<"$line")
bytes=$(awk '{ for (i = 1; i < NF; i += 2) if ($i == "candidate_bytes") print $(i + 1) }' <<<"$line")
time_readers() {  # count
  fresh_cold_copy
  cd "$copy" && throttled /dev/null xargs -0 -P "$1" -n 64 cat <"$scratch/candidates"
}
readers_against_step3 "$bytes" "$step3" 1 4 16

for tool in fenwyrd-cli hardlink jdupes; do
  case $tool in
    fenwyrd-cli) command=("$cli" --yes "$copy") ;;
    hardlink) command=(hardlink -t "$copy") ;;  # content alone, as in run.sh
    jdupes) command=(jdupes -L -H -r "$copy") ;;
  esac
  fresh_cold_copy
  seconds=$(cd "$scratch" && throttled /dev/null "${command[@]}")
  inodes=$("$tree_tool" check "$copy" "$master.manifest")
  echo "cold $tool: $seconds s, $inodes inodes after"
done
