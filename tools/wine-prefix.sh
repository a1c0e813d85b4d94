# Sets up the Wine prefix in $WINEPREFIX; sourced by the Windows scripts.
# A CI run once ended its Windows stage right after the build with status 1 and nothing shown,
# where only these steps ran silenced: their output is now kept and shown when they fail, and
# the first start of the prefix (wineboot) is tried once more from a stopped server.

# A Wine command whose output is only wanted when it fails.
wine_quietly() {
  local log status=0
  log=$(mktemp "${TMPDIR:-/tmp}/fenwyrd-wine.XXXXXX")
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "Failed (status $status): $*" >&2
    cat "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}

wine_prefix_setup() {
  local attempt
  for attempt in 1 2; do
    mkdir -p "$WINEPREFIX"
    wine_quietly wine cmd /c exit && return 0
    echo "Setting up the Wine prefix $WINEPREFIX failed (attempt $attempt of 2)" >&2
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  done
  return 1
}
