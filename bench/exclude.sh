#!/usr/bin/env bash
# Exclusion rules over tree N: step 1 with 20 rules that leave nothing out against step 1 without
# (warm, medians of ROUNDS alternating walks), and a whole cold run of fenwyrd-cli --yes with one
# rule that leaves out half the tree's folders against the run without, each on a fresh copy.
#
#   bench/exclude.sh                  ROUNDS (default 7) walks each; RUNS (default 1) cold runs each
#   CASES=walk ROUNDS=15 bench/exclude.sh        step 1 alone (CASES: walk, run; default both)
#
# Settings as bench/targets.sh: DISK_DIR (default /var/tmp/fenwyrd-targets, whose master of tree N
# it shares), TIME_LIMIT (default 600 s per run).
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
disk_dir=${DISK_DIR:-/var/tmp/fenwyrd-targets}
rounds=${ROUNDS:-7}
runs=${RUNS:-1}
time_limit=${TIME_LIMIT:-600}
cases=" ${CASES:-walk run} "

source "$bench/build_bench.sh"
build_bench util-linux coreutils procps
exclude_timing="$build/exclude_timing"

if [ "$(id -u)" != 0 ] || ! sync || ! sysctl -q vm.drop_caches=3 2>/dev/null; then
  echo "the page cache cannot be dropped here (needs root and a writable vm.drop_caches)" >&2
  exit 1
fi
drop_caches() { sync && sysctl -q vm.drop_caches=3; }
scratch=$(mktemp -d)
copy="$disk_dir/copy-exclude"
trap 'rm -rf "$scratch"; "$tree_tool" remove "$copy"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$HOME" "$disk_dir/masters"
master="$disk_dir/masters/N"
if [ ! -f "$master.manifest" ]; then
  "$tree_tool" remove "$master"
  "$tree_tool" generate N "$master"
  "$tree_tool" manifest "$master" "$master.manifest.part"
  mv "$master.manifest.part" "$master.manifest"
fi

# Names a user's tree may hold and tree N does not: literal names, suffixes, anchored paths and
# patterns with brackets and double stars.
cat >"$scratch/twenty.rules" <<'RULES'
*.tmp
*.part
*.crdownload
*.swp
*~
Thumbs.db
desktop.ini
.DS_Store
@eaDir/
.git/
node_modules/
.Trash-*/
lost+found/
/Backup/
**/cache/
a/**/b
/d1/e1/no-such-file.jpg
[xyz]*.bak
~$*
\#recycle/
RULES

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')," \
  "SHA extensions: $(grep -q -w sha_ni /proc/cpuinfo && echo yes || echo no), kernel $(uname -r)"
echo "disk: $(findmnt -n -o SOURCE,FSTYPE,OPTIONS -T "$disk_dir" | cut -c1-70)"
echo "engine: $(git -C "$top" rev-parse --short HEAD)$(git -C "$top" diff --quiet HEAD -- scan base cli || echo ' (changed)')"
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ "$cases" == *" walk "* ]]; then
echo "## step 1 over tree N's master, warm: without rules and with 20 that leave nothing out"
"$exclude_timing" "$master" 1 "$scratch/twenty.rules" >/dev/null  # reads the listing into the cache
"$exclude_timing" "$master" "$rounds" "$scratch/twenty.rules"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

[[ "$cases" == *" run "* ]] || exit 0
echo "## whole runs, cold, on fresh copies: fenwyrd-cli --yes, and with --exclude 'e*[02468]/'"
fresh_copy() {
  "$tree_tool" remove "$copy"
  "$tree_tool" copy "$master" "$copy"
  sleep 3
  drop_caches
}
for run in $(seq "$runs"); do
  for rule in none 'e*[02468]/'; do
    fresh_copy
    rm -rf "$XDG_CACHE_HOME"
    arguments=(--yes --no-cache)
    [ "$rule" != none ] && arguments+=(--exclude "$rule")
    started=$EPOCHREALTIME
    timeout "$time_limit" "$cli" "${arguments[@]}" "$copy" >"$scratch/log" 2>&1 || echo "exit $?"
    ended=$EPOCHREALTIME
    seconds=$(awk -v s="$started" -v e="$ended" 'BEGIN { printf "%.3f", e - s }')
    echo "run $run, rule $rule: $seconds s; $(grep -E '^(找到|已依排除|總共處理)' "$scratch/log" | tr '\n' ' ')" \
      "load $(cut -d' ' -f1 /proc/loadavg)"
  done
done
