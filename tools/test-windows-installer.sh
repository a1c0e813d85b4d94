#!/usr/bin/env bash
# The Windows installer under Wine, as a user meets it: two packagings of one commit give the same
# bytes; in a fresh prefix "msiexec /i" installs the files, the Start menu shortcut, the entry of
# "Apps & features" and the folder's context menu; the installed command line deduplicates a real
# tree (inodes checked from here); the installed window opens on Xvfb; the next version installs
# over it and leaves one entry, and the older one is then refused; "msiexec /x" leaves no file,
# shortcut or key of the program and leaves the user's history and journals alone.
# tools/test-windows.sh runs it.
#   tools/test-windows-installer.sh [work folder, default a new temporary one]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/wine-prefix.sh"
source "$top/tools/windows-installer.sh"
"$top/tools/install-packages.sh" xvfb x11-utils unzip

work=$(realpath -m "${1:-$(mktemp -d "${TMPDIR:-/tmp}/fenwyrd-msi-test.XXXXXX")}")
# What an earlier run left there goes first.
rm -rf "$work/first" "$work/second" "$work/unpacked" "$work/next.msi" "$work/home" "$work/tree"
mkdir -p "$work"
fail() {
  echo "tools/test-windows-installer.sh: $*" >&2
  exit 1
}

echo "== Two packagings of one commit"
"$top/tools/package-windows.sh" "$work/first" >/dev/null
"$top/tools/package-windows.sh" "$work/second" >/dev/null
msi=$(echo "$work"/first/fenwyrd-*-x64.msi)
zip=$(echo "$work"/first/fenwyrd-*-win64.zip)
for file in "$msi" "$zip"; do
  cmp "$file" "$work/second/$(basename "$file")" || fail "$(basename "$file") differs from one build to the next"
done
version=$(basename "$msi" | sed 's/^fenwyrd-\(.*\)-x64\.msi$/\1/')

# The next version from the same files, to upgrade to.
unzip -q "$zip" -d "$work/unpacked"
next_version=$((${version%%.*} + 1))
build_windows_installer "$top" "$work/unpacked/fenwyrd-$version-win64" "$next_version" "$work/next.msi"

# A prefix of the test's own; no menu entries of the Linux desktop from Wine.
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$work/home"
mkdir -p "$HOME"
unset WINEPATH
rm -rf "$WINEPREFIX"
wine_prefix_setup
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
programs="$WINEPREFIX/drive_c/Program Files/Fenwyrd"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
menu_keys=('HKLM\Software\Classes\Directory\shell\Fenwyrd' 'HKLM\Software\Classes\Directory\Background\shell\Fenwyrd')

# The key as UTF-8 text, empty when it does not exist. Once, on a loaded machine, the key read
# empty right after the upgrade, and it never did again: where the key is expected, a failed
# "reg export" is tried again on a settled server before the key counts as missing, saying so, and
# reg.log keeps what reg said. A second argument "gone" takes the first answer, for a key that
# should no longer be there.
registry_text() {
  local attempt attempts=3
  [ "${2:-}" != gone ] || attempts=1
  for attempt in $(seq "$attempts"); do
    rm -f "$work/key.reg"
    if wine reg export "$1" "$(winepath -w "$work/key.reg")" /y >"$work/reg.log" 2>&1; then
      iconv -f UTF-16 -t UTF-8 "$work/key.reg" | tr -d '\r'
      return 0
    fi
    [ "$attempt" = "$attempts" ] || echo "reg export $1 failed, tried again: $(cat "$work/reg.log")" >&2
    wineserver -w
  done
}
# What the prefix's registry holds of the program, for a failure's message.
registry_evidence() {
  echo "reg export said: $(cat "$work/reg.log" 2>/dev/null)"
  grep -a -i -A4 'CurrentVersion\\\\Uninstall' "$WINEPREFIX/system.reg" | head -40
}
shortcuts() { find "$WINEPREFIX/drive_c" -name '重複檔案處理工具.lnk'; }
# Windows Installer's codes come back cut to 8 bits under Wine; 0 is still 0.
msiexec_quietly() {
  wine msiexec "$@" /qn >/dev/null 2>&1 || fail "msiexec $* ended with status $?"
  wineserver -w
}

echo "== msiexec /i fenwyrd-$version-x64.msi"
msiexec_quietly /i "$(winepath -w "$msi")"
for file in fenwyrd.exe fenwyrd-cli.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll \
  libgcc_s_seh-1.dll libwinpthread-1.dll qt.conf README.txt LICENSE.txt platforms/qwindows.dll \
  translations/qtbase_zh_TW.qm; do
  cmp "$programs/$file" "$work/unpacked/fenwyrd-$version-win64/$file" || fail "$file is not installed as packed"
done
[ "$(shortcuts | wc -l)" = 1 ] || fail "no Start menu shortcut 重複檔案處理工具"
entries=$(registry_text "$uninstall_key")
grep -q '^"DisplayName"="Fenwyrd"$' <<<"$entries" || fail "no entry in Apps & features"
grep -q '^"Publisher"="Fenwyrd developers"$' <<<"$entries" || fail "the entry names no publisher"
grep -q "^\"DisplayVersion\"=\"$version\.0\.0\"$" <<<"$entries" || fail "the entry shows no version $version"
grep -q '^"UninstallString"=' <<<"$entries" || fail "the entry cannot uninstall"
# The entry's icon is the product's, kept by Windows Installer with the product.
icon=$(registry_text 'HKLM\Software\Classes\Installer\Products' | sed -n 's/^"ProductIcon"="\(.*\)"$/\1/p')
[ -n "$icon" ] || fail "the entry shows no icon"
cmp "$(winepath -u "${icon//\\\\/\\}")" "$top/app/fenwyrd.ico" || fail "the entry's icon is not the program's"
folder_menu=$(registry_text "${menu_keys[0]}")
background_menu=$(registry_text "${menu_keys[1]}")
for menu in "$folder_menu" "$background_menu"; do
  grep -q '^@="以重複檔案處理工具掃描"$' <<<"$menu" || fail "the context menu entry lacks its label: $menu"
  grep -q '^"Icon"="C:\\\\Program Files\\\\Fenwyrd\\\\fenwyrd.exe,0"$' <<<"$menu" || fail "the context menu entry lacks its icon: $menu"
done
grep -qF '@="\"C:\\Program Files\\Fenwyrd\\fenwyrd.exe\" \"%1\""' <<<"$folder_menu" ||
  fail "the folder's entry does not pass the folder: $folder_menu"
grep -qF '@="\"C:\\Program Files\\Fenwyrd\\fenwyrd.exe\" \"%V\""' <<<"$background_menu" ||
  fail "the background's entry does not pass the folder: $background_menu"

echo "== The installed command line deduplicates a tree"
tree="$work/tree"
mkdir -p "$tree/sub"
head -c 100000 /dev/urandom >"$tree/a.jpg"
cp "$tree/a.jpg" "$tree/sub/b.jpg"
cp "$tree/a.jpg" "$tree/sub/c.jpg"
head -c 50000 /dev/urandom >"$tree/other.jpg"
wine "C:\\Program Files\\Fenwyrd\\fenwyrd-cli.exe" --yes "$(winepath -w "$tree")" </dev/null >"$work/cli.log" 2>&1 ||
  fail "the installed command line failed: $(cat "$work/cli.log")"
inodes=$(stat -c %i "$tree/a.jpg" "$tree/sub/b.jpg" "$tree/sub/c.jpg" | sort -u | wc -l)
[ "$inodes" = 1 ] || fail "the copies were not linked: $(cat "$work/cli.log")"
[ "$(stat -c %i "$tree/other.jpg")" != "$(stat -c %i "$tree/a.jpg")" ] || fail "a different file was linked"
cmp "$tree/a.jpg" "$tree/sub/c.jpg"
# What the user keeps, which no uninstall may take: the history and the run's journal.
user_data=$(find "$WINEPREFIX/drive_c/users" \( -name .fenwyrd_history.json -o -path '*/Fenwyrd/runs/*' \) -type f | sort)
[ -n "$user_data" ] || fail "the run left no history or journal"

echo "== The installed window opens on Xvfb"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wine "C:\\Program Files\\Fenwyrd\\fenwyrd.exe" >/dev/null 2>&1 &
  for attempt in $(seq 60); do
    if xwininfo -root -tree | grep -q "\"重複檔案處理工具 (v$1)\": (\"fenwyrd.exe\" \"fenwyrd.exe\")  800x700"; then
      wineserver -k; exit 0
    fi
    sleep 0.5
  done
  xwininfo -root -tree >&2; wineserver -k; exit 1' window "$version" || fail "the installed window did not open"
wineserver -w

echo "== msiexec /i of version $next_version over it"
msiexec_quietly /i "$(winepath -w "$work/next.msi")"
entries=$(registry_text "$uninstall_key")
[ "$(grep -c '^"DisplayName"="Fenwyrd"$' <<<"$entries")" = 1 ] ||
  fail "not one entry after the upgrade: $entries $(registry_evidence)"
grep -q "^\"DisplayVersion\"=\"$next_version\.0\.0\"$" <<<"$entries" || fail "the entry is not of version $next_version"
[ "$(shortcuts | wc -l)" = 1 ] || fail "not one Start menu shortcut after the upgrade"
[ -f "$programs/fenwyrd.exe" ] || fail "the upgrade removed the program"

echo "== msiexec /i of version $version over version $next_version"
! wine msiexec /i "$(winepath -w "$msi")" /qn >/dev/null 2>&1 || fail "an older version installed over a newer one"
wineserver -w
entries=$(registry_text "$uninstall_key")
[ "$(grep -c '^"DisplayName"="Fenwyrd"$' <<<"$entries")" = 1 ] ||
  fail "not one entry after the refused downgrade: $entries $(registry_evidence)"
grep -q "^\"DisplayVersion\"=\"$next_version\.0\.0\"$" <<<"$entries" || fail "the refused downgrade changed the entry"
cmp "$programs/fenwyrd.exe" "$work/unpacked/fenwyrd-$version-win64/fenwyrd.exe" || fail "the refused downgrade changed the program"

echo "== msiexec /x"
msiexec_quietly /x "$(winepath -w "$work/next.msi")"
[ ! -e "$programs" ] || fail "files are left: $(find "$programs")"
[ -z "$(shortcuts)" ] || fail "the shortcut is left: $(shortcuts)"
! grep -q 'Fenwyrd' <<<"$(registry_text "$uninstall_key" gone)" || fail "the entry in Apps & features is left"
! grep -q 'fenwyrd' <<<"$(registry_text 'HKLM\Software\Classes\Installer\Products' gone)" ||
  fail "Windows Installer still keeps the product"
for key in "${menu_keys[@]}"; do
  [ -z "$(registry_text "$key" gone)" ] || fail "the key $key is left"
done
[ "$(find "$WINEPREFIX/drive_c/users" \( -name .fenwyrd_history.json -o -path '*/Fenwyrd/runs/*' \) -type f | sort)" = "$user_data" ] ||
  fail "the uninstall touched the user's history or journals"
echo "The installer installs, runs, upgrades and uninstalls under Wine"
