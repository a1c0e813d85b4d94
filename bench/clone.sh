#!/usr/bin/env bash
# Shared data blocks: fenwyrd-cli --method clone beside jdupes -B and duperemove -dr over tree M
# on a loop-mounted XFS image made with reflink, timed by hyperfine in one invocation per place
# (medians of RUNS runs, a fresh copy restored before each by --prepare).
#
#   bench/clone.sh                        every place; prints the tables
#   PLACES="cold second" bench/clone.sh
#
# Places:
#   cold    a fresh copy, sync, the page cache dropped, then the tool: a first run as users meet it.
#   warm    a fresh copy read into the page cache, then the tool.
#   second  a fresh copy read into the page cache and the tool's own first run over it, then the
#           tool again over the tree it just shared: beside the warm first run, what a second
#           run over a shared tree costs.
# Before the tables each tool runs once more over a fresh copy, checked afterwards: every path
# present with its SHA-256 unchanged, and the space the volume freed (statfs after a sync).
#
# Needs root (the loop mount, dropping the page cache). Settings (environment): IMAGE (the image
# file, default /var/tmp/fenwyrd-clone-bench.img, sparse, 8 GiB at most; removed at the end),
# RUNS (default 3), PLACES (default "cold warm second").
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
image=${IMAGE:-/var/tmp/fenwyrd-clone-bench.img}
runs=${RUNS:-3}
places=${PLACES:-"cold warm second"}

if [ "$(id -u)" != 0 ]; then
  echo "bench/clone.sh needs root: it loop-mounts an XFS image and drops the page cache" >&2
  exit 2
fi
source "$bench/build_bench.sh"
build_bench xfsprogs jdupes duperemove hyperfine util-linux

scratch=$(mktemp -d /var/tmp/fenwyrd-clone-bench.XXXXXX)
volume="$scratch/volume"
cleanup() {
  umount "$volume" 2>/dev/null || umount -l "$volume" 2>/dev/null || true
  rm -rf "$scratch"
  rm -f "$image"
}
trap cleanup EXIT
mkdir -p "$volume" "$scratch/home"
truncate -s 8G "$image"
mkfs.xfs -q -f -m reflink=1 "$image"
mount -o loop "$image" "$volume"

master="$volume/master"
copy="$volume/copy"
"$tree_tool" generate M "$master"
"$tree_tool" manifest "$master" "$scratch/M.manifest"

# The tools as one word each, for hyperfine's commands and the prepare steps.
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config"
declare -A commands=(
  [fenwyrd-cli]="$cli --yes --method clone $copy"
  [jdupes]="jdupes -r -q -B $copy"
  [duperemove]="duperemove -dr -q $copy"
)
tools=(fenwyrd-cli jdupes duperemove)
restore="$tree_tool remove $copy && $tree_tool copy $master $copy && sync"
drop="sync && sysctl -q vm.drop_caches=3"
warm="$tree_tool warm $copy"

free_bytes() { sync; stat -f -c '%a %S' "$volume" | awk '{ printf "%.0f", $1 * $2 }'; }

echo "== Each tool once over a fresh copy, checked"
echo "| tool | check | space freed MiB |"
echo "|---|---|---:|"
for tool in "${tools[@]}"; do
  eval "$restore"
  before=$(free_bytes)
  ${commands[$tool]} >/dev/null 2>&1 || true
  after=$(free_bytes)
  if "$tree_tool" check "$copy" "$scratch/M.manifest" >/dev/null 2>"$scratch/check"; then status=ok; else
    status="CHECK FAILED: $(head -1 "$scratch/check")"
  fi
  awk -v t="$tool" -v s="$status" -v b="$before" -v a="$after" 'BEGIN { printf "| %s | %s | %.1f |\n", t, s, (a - b) / 1048576 }'
done

hyperfine_place() {  # place prepare-steps: one hyperfine invocation over the three tools
  local place=$1 prepare=$2 arguments=()
  for tool in "${tools[@]}"; do
    local steps=$prepare
    [ "$place" = second ] && steps="$prepare && ${commands[$tool]} >/dev/null 2>&1"
    arguments+=(--prepare "$steps" -n "$tool" "${commands[$tool]}")
  done
  echo
  echo "== $place (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
  hyperfine --runs "$runs" --style basic --export-json "$scratch/$place.json" "${arguments[@]}" >/dev/null
  python3 - "$scratch/$place.json" <<'MEDIANS'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = next(r["median"] for r in results if r["command"] == "fenwyrd-cli")
print("| tool | median wall s | runs (s) | time ÷ fenwyrd-cli |")
print("|---|---:|---|---:|")
for r in results:
    runs = " ".join(f"{t:.3f}" for t in r["times"])
    print(f"| {r['command']} | {r['median']:.3f} | {runs} | {r['median'] / base:.2f} |")
MEDIANS
}

for place in $places; do
  case $place in
    cold) hyperfine_place cold "$restore && $drop" ;;
    warm) hyperfine_place warm "$restore && $warm" ;;
    second) hyperfine_place second "$restore && $warm" ;;
  esac
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
