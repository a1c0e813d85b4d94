#!/usr/bin/env bash
# A preview with a report over a real tree, checked from outside: nothing in the tree changes
# (names, inodes, link counts, times, bytes), the report validates against report.schema.json
# and lists every group the log shows. The Windows stage runs it on the Windows build under Wine.
#   tools/check-report.sh CLI [RUNNER]     e.g. tools/check-report.sh build-windows/cli/fenwyrd-cli.exe wine
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli=$1
runner=${2:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/fenwyrd-report-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/相片 tree"
mkdir -p "$tree/sub/deeper"
head -c 300000 /dev/urandom >"$tree/a.jpg"
cp "$tree/a.jpg" "$tree/sub/a copy.jpg"
cp "$tree/a.jpg" "$tree/sub/deeper/a.JPG"
head -c 200000 /dev/urandom >"$tree/r.pdf"
cp "$tree/r.pdf" "$tree/sub/r.pdf"
ln "$tree/r.pdf" "$tree/sub/deeper/r-link.pdf"
head -c 1000 /dev/urandom >"$tree/single.png"

# Everything a preview must leave alone, access times apart (reading sets them where the mount
# records them).
state() {
  (cd "$tree" && find . -printf '%p %y %i %n %s %T@ %C@\n' | sort &&
    find . -type f -print0 | sort -z | xargs -0 sha256sum)
}

as_given() {
  if [ -n "$runner" ]; then winepath -w "$1"; else echo "$1"; fi
}

before=$(state)
# No terminal and no --yes: a preview asks nothing.
$runner "$cli" --preview --details --report "$(as_given "$work/r.json")" "$(as_given "$tree")" \
  </dev/null >"$work/log.txt"
after=$(state)
if [ "$before" != "$after" ]; then
  echo "the preview changed the tree:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi

python3 "$source_dir/tools/validate-report.py" "$work/r.json" "$source_dir/report.schema.json"
python3 - "$work/r.json" "$work/log.txt" <<'EOF'
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
log = open(sys.argv[2], encoding="utf-8").read().replace("\r\n", "\n")
groups = log.count("找到一組重複檔案 (共 ")
assert report["options"]["preview"] is True, report["options"]
assert len(report["groups"]) == groups == 2, (len(report["groups"]), groups)
for group in report["groups"]:
    assert "  - [保留] " + group["kept"] + "\n" in log, group["kept"]
    for duplicate in group["duplicates"]:
        assert duplicate["outcome"] == "would_link", duplicate
        assert "  - [處理] " + duplicate["path"] + "\n" in log, duplicate["path"]
assert report["summary"] == {"processed": 4, "saved_bytes": 800000}, report["summary"]
assert "預覽完成：可處理 4 個重複檔案。\n" in log
EOF
echo "report check passed: $cli${runner:+ under $runner}"
