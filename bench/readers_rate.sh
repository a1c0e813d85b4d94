# Sourced by run.sh and slow-disk.sh: plain readers over step 3's candidates, cold, and step 3's
# rate against the best of them, the disk's own.
#
#   readers_against_step3 BYTES STEP3_SECONDS COUNT...
#
# prints the readers' line and the rates' line. For each COUNT it calls time_readers COUNT, which
# the caller defines: it reads the candidates from a cold copy with that many readers at once and
# prints the seconds taken.
readers_against_step3() {
  local bytes=$1 step3=$2 best= count seconds
  local line="plain readers over the same candidates, cold (cat, xargs -P):"
  shift 2
  for count in "$@"; do
    seconds=$(time_readers "$count")
    line="$line $count: $seconds s,"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
  done
  echo "${line%,}"
  awk -v b="$bytes" -v s="$step3" -v r="$best" 'BEGIN {
    printf "cold step 3: %.0f MB/s of candidates (%.3f s); best plain readers: %.0f MB/s (%.3f s): %.0f %% of the disk'"'"'s rate\n",
      b / s / 1e6, s, b / r / 1e6, r, 100 * r / s }'
}
