#!/usr/bin/env bash
# A second preview over an unchanged tree, cold, against the first and against a cold walk alone:
# the content each read, exactly, and their times.
#
#   bench/second_preview.sh                 tree N, two timed rounds and one traced
#   TREE=M ROUNDS=3 bench/second_preview.sh
#
# Each round: a fresh copy left 3 s to settle (the cache keeps no digest of a file changed within
# 2 s of its reading), an empty cache, then, each after the page cache dropped and the disk left to
# settle (drop_caches_and_settle, bench/build_bench.sh): `fenwyrd-cli --preview` (the first), the
# same again over the same copy and cache (the second), and `find COPY -type f -printf '%s\n'`
# (the walk alone); wall time, rchar and read_bytes of /proc/PID/io for each. read_bytes counts
# whatever the disk delivered, statuses and the database with the content, so one more round runs
# both previews under `strace -ff -y -e trace=pread64,read` and sums what the reads returned on
# descriptors inside the copy (bench/content_reads.py): the content alone. The traced round's
# times are not the previews' own (strace stops every read).
#
# Needs root (drop_caches). Settings (environment): DISK_DIR (default /var/tmp/fenwyrd-targets,
# its masters shared with targets.sh), TREE (default N), ROUNDS (default 2), TRACE (default 1: the
# traced round; 0 leaves it out), TRACE_DIR (default /dev/shm: the traces, a few hundred MB for
# tree N, go where they do not load the disk measured).
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
disk_dir=${DISK_DIR:-/var/tmp/fenwyrd-targets}
tree=${TREE:-N}
rounds=${ROUNDS:-2}
trace=${TRACE:-1}

source "$bench/build_bench.sh"
build_bench strace findutils procps

if [ "$(id -u)" != 0 ] || ! sync || ! sysctl -q vm.drop_caches=3 2>/dev/null; then
  echo "the page cache cannot be dropped here (needs root and a writable vm.drop_caches)" >&2
  exit 1
fi
master="$disk_dir/masters/$tree"
copy="$disk_dir/second-preview"
scratch=$(mktemp -d)
traces=$(mktemp -d "${TRACE_DIR:-/dev/shm}/fenwyrd-second-preview.XXXXXX")
trap 'rm -rf "$scratch" "$traces"; "$tree_tool" remove "$copy"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$HOME"
if [ ! -f "$master.manifest" ]; then
  "$tree_tool" remove "$master"
  mkdir -p "$disk_dir/masters"
  "$tree_tool" generate "$tree" "$master"
  "$tree_tool" manifest "$master" "$master.manifest.part"
  mv "$master.manifest.part" "$master.manifest"
fi

fresh_copy() {
  "$tree_tool" remove "$copy"
  "$tree_tool" copy "$master" "$copy"
  sleep 3
  rm -rf "$XDG_CACHE_HOME" && mkdir -p "$XDG_CACHE_HOME"
}

timed() {  # label command...
  local label=$1 started io
  shift
  drop_caches_and_settle "$copy"
  started=$EPOCHREALTIME
  # shellcheck disable=SC2016
  io=$(sh -c '"$@" >/dev/null 2>&1 || echo "exit $?"; grep -E "^(rchar|read_bytes):" /proc/$$/io' sh "$@")
  awk -v l="$label" -v s="$started" -v e="$EPOCHREALTIME" -v io="$(tr '\n' ' ' <<<"$io")" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN { n = split(io, f, " "); for (i = 1; i < n; i += 2) v[f[i]] = f[i + 1]
      printf "%s: %.3f s, rchar %.1f MB, read_bytes %.1f MB, load %s\n", l, e - s, v["rchar:"] / 1e6, v["read_bytes:"] / 1e6, load }'
}

traced() {  # label
  rm -f "$traces"/t.*
  drop_caches_and_settle "$copy"
  strace -ff -y -e trace=pread64,read -e quiet=all -o "$traces/t" "$cli" --preview "$copy" >/dev/null 2>&1
  echo "$1: $("$bench/content_reads.py" "$copy" "$traces"/t.*)"
}

echo "$(date -u '+%Y-%m-%d %H:%M') UTC, tree $tree, nproc $(nproc), SHA extensions:" \
  "$(grep -q -w sha_ni /proc/cpuinfo && echo yes || echo no), $(findmnt -n -o SOURCE,FSTYPE -T "$disk_dir")," \
  "engine $(git -C "$top" rev-parse --short HEAD); uptime:$(uptime | sed 's/.*load/ load/')"
for round in $(seq "$rounds"); do
  fresh_copy
  timed "round $round, first preview" "$cli" --preview "$copy"
  timed "round $round, second preview" "$cli" --preview "$copy"
  timed "round $round, find -printf %s" find "$copy" -type f -printf '%s\n'
done
if [ "$trace" = 1 ]; then
  fresh_copy
  traced "traced, first preview"
  traced "traced, second preview"
fi
