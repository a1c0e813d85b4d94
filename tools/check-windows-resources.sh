#!/usr/bin/env bash
# What Windows shows of both programs, read from their resources with wrestool (icoutils): the
# icon of the window in each, the version resource (product, description, version of
# project(VERSION), copyright) and the manifest (long paths; Windows 10 and 11).
#   tools/check-windows-resources.sh BUILD_FOLDER     e.g. build-windows
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
"$top/tools/install-packages.sh" icoutils
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/fenwyrd-resources.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "tools/check-windows-resources.sh: $*" >&2
  exit 1
}

check() {
  local program=$1 name=$2 description=$3
  # The icons, size by size, as in the icon file.
  wrestool -x -t14 "$program" >"$work/icon.ico" || fail "$name has no icon"
  [ "$(icotool -l "$work/icon.ico" 2>/dev/null)" = "$(icotool -l "$top/app/fenwyrd.ico" 2>/dev/null)" ] ||
    fail "$name does not carry the window's icon"
  # The version's texts, name and value, one a line.
  wrestool -x --raw -t16 "$program" >"$work/version.bin" || fail "$name has no version resource"
  python3 - "$work/version.bin" >"$work/version.txt" <<'PYTHON'
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-16-le", "replace")
for key in ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "OriginalFilename",
            "ProductName", "ProductVersion"):
    found = re.search(key + "\0+([^\0]*)\0", text)
    print(f"{key}={found.group(1) if found else ''}")
PYTHON
  local expected
  expected="CompanyName=Fenwyrd developers
FileDescription=$description
FileVersion=$version
LegalCopyright=Copyright © 2026 Kalvessa and the Fenwyrd developers, GPL-3.0-or-later
OriginalFilename=$name
ProductName=Fenwyrd
ProductVersion=$version"
  [ "$(cat "$work/version.txt")" = "$expected" ] ||
    fail "$name has the version texts:$'\n'$(cat "$work/version.txt")"
  wrestool -x --raw -t24 "$program" >"$work/manifest.xml" || fail "$name has no manifest"
  grep -q '<longPathAware[^>]*>true</longPathAware>' "$work/manifest.xml" || fail "$name is not long path aware"
  grep -q 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' "$work/manifest.xml" ||
    fail "$name does not name Windows 10 and 11"
}

check "$build/cli/fenwyrd-cli.exe" fenwyrd-cli.exe "重複檔案處理工具（命令列）"
[ ! -e "$build/app/fenwyrd.exe" ] || check "$build/app/fenwyrd.exe" fenwyrd.exe "重複檔案處理工具"
echo "Both programs carry their icon, version and manifest"
