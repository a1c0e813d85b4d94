#!/usr/bin/env bash
# Packaging stage: makes the .deb and the Windows zip, checks them (lintian, desktop-file-validate,
# appstreamcli), installs the .deb on this machine with apt-get, runs both installed programs and
# reads both manual pages, then purges the package and whatever its installation brought in. It
# also builds the .deb a second time in another folder and requires the same bytes. With
# FENWYRD_CLEAN_ROOT=1 it then installs the .deb into a clean Debian 12 root (tools/test-clean-root.sh).
# A fenwyrd package that was installed by anything but this stage is left as it is, unchecked.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-packages.sh" lintian desktop-file-utils appstream man-db unzip util-linux

# install-packages.sh against apt's locks in a folder of this check's own (APT_CONFIG), held by
# two processes for 2 and 5 s: it must name both and wait, then go on to apt-get's own answer.
echo "== install-packages.sh waits for the package manager"
"$top/tools/install-packages.sh" python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/sources.list.d"
touch "$work/apt/sources.list" "$work/apt/status"
cat >"$work/apt/apt.conf" <<CONF
Dir::State::status "$work/apt/status";
Dir::State::Lists "$work/apt/lists";
Dir::Etc::sourcelist "$work/apt/sources.list";
Dir::Etc::sourceparts "$work/apt/sources.list.d";
CONF
hold_lock() {
  python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
print(flush=True)
time.sleep(float(sys.argv[2]))' "$@"
}
{ hold_lock "$work/apt/lists/lock" 2 & } | head -c 1 >/dev/null
lists_holder=$(lslocks -n -r -o PID,PATH | awk -v path="$work/apt/lists/lock" '$2 == path { print $1 }')
{ hold_lock "$work/apt/lock-frontend" 5 & } | head -c 1 >/dev/null
started=$SECONDS
status=0
APT_CONFIG="$work/apt/apt.conf" "$top/tools/install-packages.sh" fenwyrd-no-such-package 2>"$work/install.err" || status=$?
waited=$((SECONDS - started))
cat "$work/install.err"
fail() {
  echo "packaging check failed: $*" >&2
  exit 1
}
if [ "$status" -eq 0 ] || [ "$waited" -lt 4 ]; then
  fail "install-packages.sh ended with $status after $waited s"
fi
grep -q "Waiting up to 10 minutes for the package manager: $work/apt/lists/lock is held by process $lists_holder (python3)" "$work/install.err" ||
  fail "install-packages.sh did not say it waits for the package lists"
grep -q "Waiting up to 10 minutes for the package manager: $work/apt/lock-frontend is held by process [0-9]* (python3)" "$work/install.err" ||
  fail "install-packages.sh did not say it waits for dpkg"
grep -q "Unable to locate package fenwyrd-no-such-package" "$work/install.err" ||
  fail "install-packages.sh did not go on to apt-get install"
rm -rf "$work"

echo "== Packages"
"$top/tools/package.sh" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$top/build-package/CMakeCache.txt")
deb="$top/fenwyrd_${version}_$(dpkg --print-architecture).deb"
zip="$top/fenwyrd-cli-${version}-win64.zip"
work=$(mktemp -d)

lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings in $deb"
dpkg-deb -x "$deb" "$work/contents"
desktop-file-validate "$work/contents/usr/share/applications/fenwyrd.desktop"
appstreamcli validate --no-net --strict "$work/contents/usr/share/metainfo/io.github.fenwyrd.Fenwyrd.metainfo.xml"
dpkg-deb -f "$deb" Section | grep -qx utils || fail "the package's section is not utils"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "the dependencies were not computed"
dpkg-deb -f "$deb" Depends | grep -q '^fonts-noto-cjk | fonts-arphic-uming | fonts-wqy-microhei, ' ||
  fail "the package does not depend on a CJK font"
grep -qx 'Exec=fenwyrd %f' "$work/contents/usr/share/applications/fenwyrd.desktop" ||
  fail "the desktop entry does not pass a folder"
for program in fenwyrd fenwyrd-cli; do
  ! readelf -S -W "$work/contents/usr/bin/$program" | grep -q ' \.comment ' || fail "$program keeps its .comment section"
  ! grep -qF "$top" "$work/contents/usr/bin/$program" || fail "$program holds the build path $top"
done

listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected="fenwyrd-cli-$version-win64/ fenwyrd-cli-$version-win64/LICENSE.txt fenwyrd-cli-$version-win64/README.txt fenwyrd-cli-$version-win64/fenwyrd-cli.exe "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
echo "lintian, desktop-file-validate, appstreamcli and the zip's contents: passed"

# Reproducible: the dates are SOURCE_DATE_EPOCH's (by default the last commit's), and the same
# files built again in another folder, under another umask, give the same bytes.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || true)}
if [ -n "$epoch" ]; then
  stamp=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time -f - ./usr/bin/fenwyrd | awk '{ print $4 " " $5 }')
  [ "$stamp" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
    fail "usr/bin/fenwyrd is dated $stamp, not at SOURCE_DATE_EPOCH or the last commit's time"
  echo "== A second build of the same files in another folder"
  copy=$(mktemp -d /var/tmp/fenwyrd-package-copy.XXXXXX)
  (cd "$top" && git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf -) |
    tar -xf - -C "$copy"
  # Under a umask that would close the folders to others, which must not show in the package.
  (umask 077 && SOURCE_DATE_EPOCH=$epoch "$copy/tools/package.sh" deb >/dev/null)
  second="$copy/$(basename "$deb")"
  if ! cmp -s "$deb" "$second"; then
    mkdir "$work/second"
    dpkg-deb -x "$second" "$work/second"
    diff -r "$work/contents" "$work/second" >&2 || true
    diff <(dpkg-deb -I "$deb") <(dpkg-deb -I "$second") >&2 || true
    fail "two builds of the same files gave different packages: $deb and $second (kept)"
  fi
  rm -rf "$copy"
  echo "two builds give the same $(basename "$deb"), $(stat -c %s "$deb") bytes, sha256 $(sha256sum "$deb" | cut -c1-16)..."
else
  echo "neither SOURCE_DATE_EPOCH nor a git checkout: the package's reproducibility is not checked"
fi

# One installation on this machine at a time, whichever checkout runs it.
exec 9>/run/lock/fenwyrd-package-test.lock
flock 9
marker=/var/lib/fenwyrd-package-test.installed
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# apt-get, saying first which process holds dpkg's lock when one does: apt-get waits for it.
apt_get() {
  local holders
  holders=$("${as_root[@]}" lslocks -n -r -o PID,COMMAND,PATH |
    awk '$3 == "/var/lib/dpkg/lock-frontend" { printf "%sprocess %s (%s)", sep, $1, $2; sep = ", " }')
  [ -z "$holders" ] ||
    echo "Waiting up to 10 minutes for the package manager: /var/lib/dpkg/lock-frontend is held by $holders"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"
}
# Whether any of the package is on the machine (unpacked, configured or part-way).
fenwyrd_present() {
  case "$(dpkg-query -W -f='${db:Status-Status}' fenwyrd 2>/dev/null)" in
    "" | not-installed | config-files) return 1 ;;
    *) return 0 ;;
  esac
}
if fenwyrd_present; then
  if [ ! -e "$marker" ]; then
    echo "fenwyrd is installed on this machine, not by this check: the installed package is left alone and unchecked"
    exit 0
  fi
  apt_get purge fenwyrd >/dev/null # left by an interrupted run of this check
fi

installed_packages() {
  dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | awk '$1 == "installed" { print $2 }' | sort
}
installed_packages >"$work/packages-before"
remove_installed() {
  local added
  added=$(installed_packages | comm -13 "$work/packages-before" - | tr '\n' ' ')
  # shellcheck disable=SC2086 # one word per package
  [ -z "$added" ] || apt_get purge $added >/dev/null
  "${as_root[@]}" rm -f "$marker"
  rm -rf "$work"
}
trap remove_installed EXIT
"${as_root[@]}" touch "$marker"
echo "== Installing $deb on this machine"
apt_get install --no-install-recommends "$deb" >/dev/null

[ "$(/usr/bin/fenwyrd-cli --version)" = "fenwyrd-cli $version" ] || fail "/usr/bin/fenwyrd-cli --version"
for size in 16x16 32x32 48x48 256x256 scalable; do
  ls /usr/share/icons/hicolor/$size/apps/fenwyrd.* >/dev/null || fail "no $size icon"
done

# A small real tree: two copies of a picture, one other picture, and a text file with the same
# content that is of no chosen kind.
export HOME="$work/home"
mkdir -p "$HOME" "$work/tree/sub"
head -c 100000 /dev/urandom >"$work/tree/a.jpg"
cp "$work/tree/a.jpg" "$work/tree/sub/b.jpg"
cp "$work/tree/a.jpg" "$work/tree/notes.txt"
head -c 100000 /dev/urandom >"$work/tree/c.jpg"
cp "$work/tree/a.jpg" "$work/original"
/usr/bin/fenwyrd-cli --yes "$work/tree" >"$work/run.log" || fail "fenwyrd-cli ended with $?: $(cat "$work/run.log")"
identity() { stat -c '%d:%i' "$1"; }
[ "$(identity "$work/tree/a.jpg")" = "$(identity "$work/tree/sub/b.jpg")" ] || fail "the copies were not linked"
[ "$(stat -c %h "$work/tree/a.jpg")" = 2 ] || fail "a.jpg has $(stat -c %h "$work/tree/a.jpg") names, not 2"
[ "$(stat -c %h "$work/tree/c.jpg")" = 1 ] || fail "c.jpg was linked"
[ "$(stat -c %h "$work/tree/notes.txt")" = 1 ] || fail "notes.txt, of no chosen kind, was linked"
cmp -s "$work/tree/sub/b.jpg" "$work/original" || fail "b.jpg's content changed"
grep -qF "$work/tree" "$HOME/.fenwyrd_history.json" || fail "the run is not in the history"
echo "/usr/bin/fenwyrd-cli --yes linked the tree: $(grep -m1 "驗證成功" "$work/run.log")"

for page in fenwyrd fenwyrd-cli; do
  file=$(man -w "$page")
  [ "$file" = "/usr/share/man/man1/$page.1.gz" ] || fail "man finds $page at $file"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >"$work/$page.txt")
  [ -z "$warnings" ] || fail "man -l $file warns: $warnings"
  grep -q "^NAME" "$work/$page.txt" || fail "man -l $file shows no page"
done
echo "man -l renders fenwyrd(1) and fenwyrd-cli(1)"

# The window has no way to close itself: it is started, left to run its event loop, and ended.
QT_QPA_PLATFORM=offscreen /usr/bin/fenwyrd 2>"$work/window.err" &
window=$!
sleep 3
kill -0 "$window" 2>/dev/null || fail "/usr/bin/fenwyrd ended at once: $(cat "$work/window.err")"
kill -TERM "$window"
status=0
wait "$window" || status=$?
[ "$status" -eq 143 ] || fail "/usr/bin/fenwyrd ended with $status: $(cat "$work/window.err")"
echo "/usr/bin/fenwyrd started off screen and was ended"

remove_installed
trap - EXIT
! fenwyrd_present || fail "fenwyrd is still installed"
[ ! -e /usr/bin/fenwyrd-cli ] || fail "/usr/bin/fenwyrd-cli is still there"
echo "fenwyrd purged again"

# The .deb in a clean Debian 12 root from its Depends alone: slow and on the network, so asked for.
if [ "${FENWYRD_CLEAN_ROOT:-0}" = 1 ]; then
  "$top/tools/test-clean-root.sh" "$deb"
fi
