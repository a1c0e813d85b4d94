# Builds the Windows installer from a staged program folder; sourced by the Windows scripts.
# wixl (msitools 0.101) writes every text outside ASCII as an empty string, gives each build a
# new package code and time, and makes a new product code for Product Id="*": the Chinese texts
# are written again with msibuild after a code page of UTF-8 is forced, the codes are derived
# from the version and the content, and wixl runs at the time of SOURCE_DATE_EPOCH (by default
# of the last commit).

# The texts outside ASCII, by table, row, column (1-based) and text, over the stand-ins of the
# source.
WINDOWS_INSTALLER_TEXTS=(
  "Shortcut|StartMenuShortcut|3|重複檔案處理工具"
  "Shortcut|StartMenuShortcut|7|重複檔案處理工具"
  "Registry|FolderMenuText|5|以重複檔案處理工具掃描"
  "Registry|BackgroundMenuText|5|以重複檔案處理工具掃描"
  "LaunchCondition|NOT WIX_DOWNGRADE_DETECTED|2|已安裝較新版本的 Fenwyrd，無法安裝此舊版本。"
)

# A code derived from a name in the upgrade code's space (a name-based UUID), upper case in
# braces as Windows Installer writes them.
windows_installer_code() {
  python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' "$1" "$2"
}

# build_windows_installer SOURCE_TOP FOLDER VERSION OUTPUT: FOLDER holds the staged program (as
# in the zip), VERSION the project's version ("12" or "12.1"); OUTPUT is the .msi to write.
build_windows_installer() {
  local top=$1 folder=$2 version=$3 output=$4
  local work upgrade_code msi_version product_code package_code entry table row column text time
  time=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct)}" '+%Y-%m-%d %H:%M:%S')
  work=$(mktemp -d "${TMPDIR:-/tmp}/fenwyrd-msi.XXXXXX")
  upgrade_code=$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/\1/p' "$top/packaging/windows/fenwyrd.wxs")
  # Windows Installer compares three numbers.
  msi_version=$version
  while [ "$(tr -cd . <<<"$msi_version" | wc -c)" -lt 2 ]; do msi_version+=.0; done
  product_code=$(windows_installer_code "$upgrade_code" "product $msi_version")
  # A package of other content is another package, even of the same version.
  package_code=$(windows_installer_code "$upgrade_code" \
    "package $msi_version $(cd "$folder" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum)")

  cp "$top/packaging/windows/fenwyrd.wxs" "$top/app/fenwyrd.ico" "$work/"
  # wixl takes the files by names relative to where it runs, never absolute ones.
  ln -s "$(realpath "$folder")" "$work/program"
  (cd "$work" && TZ=UTC faketime -f "@$time" \
    wixl -a x64 -D Version="$msi_version" -D ProductCode="$product_code" -o "$work/fenwyrd.msi" fenwyrd.wxs)

  mkdir "$work/tables"
  printf '\r\n\r\n65001\t_ForceCodepage\r\n' >"$work/tables/_ForceCodepage.idt"
  for table in Shortcut Registry LaunchCondition; do
    msiinfo export "$work/fenwyrd.msi" "$table" >"$work/tables/$table.idt"
    for entry in "${WINDOWS_INSTALLER_TEXTS[@]}"; do
      IFS='|' read -r entry_table row column text <<<"$entry"
      [ "$entry_table" = "$table" ] || continue
      awk -F'\t' -v OFS='\t' -v row="$row" -v column="$column" -v text="$text" \
        'NR > 3 && $1 == row { $column = text ($column ~ /\r$/ ? "\r" : ""); found = 1 }
         { print } END { exit !found }' \
        "$work/tables/$table.idt" >"$work/tables/$table.new"
      mv "$work/tables/$table.new" "$work/tables/$table.idt"
    done
  done
  (cd "$work/tables" && msibuild "$work/fenwyrd.msi" -i _ForceCodepage.idt -i Shortcut.idt -i Registry.idt \
    -i LaunchCondition.idt)
  msibuild "$work/fenwyrd.msi" -s "Fenwyrd $msi_version" "Fenwyrd developers" "x64;1028" "$package_code"
  mv "$work/fenwyrd.msi" "$output"
  rm -rf "$work"
}
