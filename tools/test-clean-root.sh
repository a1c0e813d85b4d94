#!/usr/bin/env bash
# Installs the .deb into a clean Debian 12 root (debootstrap's minbase, from Debian's mirror) with
# its Depends alone, no recommends, and shows that the window's Traditional Chinese has a font
# there: fontconfig's best match for zh-TW must be a CJK face. Also runs both programs in the root.
# Needs root and the network, and takes minutes: the packaging stage runs it only with
# FENWYRD_CLEAN_ROOT=1. With FENWYRD_CLEAN_ROOT_SCREENSHOT=FILE.png it also shows the root's
# window on an X server of this machine (Xvfb) and saves a screenshot of it.
#   tools/test-clean-root.sh [DEB]      (without DEB, tools/package.sh deb makes it)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fail() {
  echo "clean-root check failed: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "debootstrap and chroot need root"
"$top/tools/install-packages.sh" debootstrap

if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  deb=$("$top/tools/package.sh" deb | tail -n 1)
fi
[ -f "$deb" ] || fail "no package at $deb"
mirror=${FENWYRD_DEBIAN_MIRROR:-http://deb.debian.org/debian}

root=$(mktemp -d /var/tmp/fenwyrd-clean-root.XXXXXX)
chmod 755 "$root" # apt's downloads run as _apt
mounted=()
cleanup() {
  local point
  for point in "${mounted[@]}"; do umount "$point" 2>/dev/null || umount -l "$point" || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

echo "== debootstrap --variant=minbase bookworm ($mirror)"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  fail "debootstrap: $(tail -n 5 "$root.log")"
rm -f "$root.log"
for point in proc dev; do
  case "$point" in
    proc) mount -t proc proc "$root/proc" ;;
    dev) mount --bind /dev "$root/dev" ;;
  esac
  mounted=("$root/$point" "${mounted[@]}")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No services are started in the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
apt_in_root() { in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o APT::Install-Recommends=false "$@"; }

fonts_before=$(in_root sh -c 'ls /usr/share/fonts 2>/dev/null || true' | tr '\n' ' ')
cp "$deb" "$root/tmp/fenwyrd.deb"
echo "== Installing $(basename "$deb") with its Depends only"
apt_in_root update
apt_in_root install /tmp/fenwyrd.deb >/dev/null
in_root dpkg-query -W -f='${Status}\n' fenwyrd | grep -q 'install ok installed' || fail "fenwyrd is not installed"
font_packages=$(in_root dpkg-query -W -f='${db:Status-Status} ${Package}\n' 'fonts-*' |
  awk '$1 == "installed" { print $2 }' | tr '\n' ' ')
echo "font folders before: ${fonts_before:-none}; font packages after: $font_packages"

# fc-match is the fontconfig tool, which brings no font of its own: the fonts are the Depends'.
apt_in_root install fontconfig >/dev/null
match=$(in_root fc-match -f '%{family}\n' ':lang=zh-tw')
echo "fc-match :lang=zh-tw in the root: $match"
in_root fc-list ':lang=zh-tw' family | sort -u | sed 's/^/  covers zh-TW: /'
# fc-match always names some face; it must be one that has the zh-TW characters.
covering=$(in_root fc-list ":family=${match%%,*}:lang=zh-tw" family)
[ -n "$covering" ] || fail "the best match for zh-TW, $match, does not cover Traditional Chinese"

[ "$(in_root fenwyrd-cli --version)" = "fenwyrd-cli $(dpkg-deb -f "$deb" Version)" ] ||
  fail "fenwyrd-cli --version in the root"
# The window on the offscreen platform, with a folder handed to it, left to run and ended.
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  fenwyrd /tmp 2>"$root/tmp/window.err" &
window=$!
sleep 3
kill -0 "$window" 2>/dev/null || fail "fenwyrd ended at once: $(cat "$root/tmp/window.err")"
kill -TERM "$window"
status=0
wait "$window" || status=$?
[ "$status" -eq 143 ] || fail "fenwyrd ended with $status: $(cat "$root/tmp/window.err")"
echo "fenwyrd-cli and fenwyrd run in the clean root; its zh-TW text is drawn in $match"

screenshot=${FENWYRD_CLEAN_ROOT_SCREENSHOT:-}
[ -n "$screenshot" ] || exit 0
"$top/tools/install-packages.sh" xvfb x11-apps netpbm
# The server runs here and the root's window reaches it through its socket: the window draws
# with the root's libraries and fonts only.
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
mounted=("$root/tmp/.X11-unix" "${mounted[@]}")
mkfifo "$root/tmp/display"
Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$root/tmp/display" 2>"$root/tmp/xvfb.err" &
server=$!
read -r -t 30 display <"$root/tmp/display" || fail "Xvfb did not start: $(cat "$root/tmp/xvfb.err")"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=zh_TW.UTF-8 DISPLAY=":$display" \
  fenwyrd /usr/share 2>"$root/tmp/window.err" &
window=$!
sleep 5
kill -0 "$window" 2>/dev/null || fail "fenwyrd on Xvfb ended at once: $(cat "$root/tmp/window.err")"
xwd -root -silent -display ":$display" | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot"
kill -TERM "$window" "$server"
wait "$window" "$server" || true
echo "screenshot of the root's window: $screenshot"
