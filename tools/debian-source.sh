# Unpacks a Debian source package of the machine's own release; sourced by the scripts that
# cross-build from Debian's sources.

# deb-src entries made from the machine's own Debian source lists (same URIs, suites and
# components), so the source comes from where the binary packages come from.
add_source_entries() {
  local list=/etc/apt/sources.list.d/fenwyrd-deb-src entries="" as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  if [ -e /etc/apt/sources.list ]; then
    entries=$(sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list)
    [ -z "$entries" ] || printf '%s\n' "$entries" | "${as_root[@]}" tee "$list.list" >/dev/null
  fi
  if [ -e /etc/apt/sources.list.d/debian.sources ]; then
    entries+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      /etc/apt/sources.list.d/debian.sources | "${as_root[@]}" tee "$list.sources")
  fi
  [ -n "$entries" ] || { echo "No Debian source list to make a deb-src entry from" >&2; exit 1; }
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq >&2
}

# unpack_debian_source PACKAGE VERSION: unpacks it into the current folder, once; prints the
# folder it is in (PACKAGE-<upstream version>).
unpack_debian_source() {
  local package=$1 version=$2 upstream
  upstream=${version#*:}
  local folder="$PWD/$package-${upstream%-*}"
  if [ ! -e "$folder/.fenwyrd-unpacked" ]; then
    rm -rf "$folder" "./${package}_"*
    apt-get source --only-source --download-only "$package=$version" >/dev/null 2>&1 || add_source_entries
    apt-get source --only-source "$package=$version" >/dev/null
    touch "$folder/.fenwyrd-unpacked"
  fi
  echo "$folder"
}
