#!/usr/bin/env bash
# Makes the README's pictures of the windows again, from trees generated in a temporary folder:
# docs/main-window.png (the main window after a run), docs/review-window.png (the review of a
# preview's plan) and, as root where reads from a disk can be throttled, docs/time-left.png (step 3
# of a preview over videos read at 40 MB/s from a cold disk). Draws on an Xvfb server of its own
# with a home folder of its own, so nothing of this machine's history, journals or cache is read
# or written.
#   tools/screenshots.sh
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install-packages.sh" xvfb fonts-noto-cjk qt6-base-dev cmake ninja-build g++ \
  nlohmann-json3-dev libssl-dev libsqlite3-dev

build="$top/build-screenshots"
cmake -S "$top/tools/screenshots" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target window_screenshots

work=$(mktemp -d "${TMPDIR:-/tmp}/fenwyrd-screenshots.XXXXXX")
server=""
cleanup() {
  [ -z "$server" ] || { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/trees"

mkfifo "$work/display"
Xvfb -displayfd 8 -screen 0 1280x1024x24 -nolisten tcp 8>"$work/display" 2>"$work/xvfb.err" &
server=$!
read -r -t 30 display <"$work/display" || { cat "$work/xvfb.err" >&2; echo "Xvfb did not start" >&2; exit 1; }

# The trees and the home folder at /home/me where a mount namespace of its own allows a folder
# there (as root, or where user namespaces are on), so that the pictures show a user's paths;
# else in the temporary folder.
draw() {
  local slow=()
  [ -z "$throttle" ] || slow=("$2" "$work/time-left.png")
  [ -z "$throttle" ] || echo "$BASHPID" >"$throttle/cgroup.procs"
  env -i PATH="$PATH" HOME="$1" LANG=C.UTF-8 DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    "$build/window_screenshots" "$1" "$work/main-window.png" "$work/review-window.png" "${slow[@]}"
}

# Step 3 is slow enough to tell its time left only on a slow disk: the videos are written to the
# disk under the temporary folder, dropped from the page cache, and the window's reads of that disk
# throttled to 40 MB/s by a block I/O group of its own (cgroup v1).
throttle=""
videos="$work/videos"
disk=$(lsblk -ndo PKNAME "$(findmnt -nvo SOURCE --target "$work")" 2>/dev/null || true)
[ -n "$disk" ] || disk=$(lsblk -ndo NAME "$(findmnt -nvo SOURCE --target "$work")" 2>/dev/null || true)
if [ "$(id -u)" -eq 0 ] && [ -d /sys/fs/cgroup/blkio ] && [ -n "$disk" ]; then
  mkdir -p "$videos/相機" "$videos/備份"
  for clip in 1 2 3 4 5 6; do
    head -c 60M /dev/urandom >"$videos/相機/MVI_00$clip.mp4"
    cp "$videos/相機/MVI_00$clip.mp4" "$videos/備份/"
  done
  sync
  sysctl -q vm.drop_caches=3
  throttle=/sys/fs/cgroup/blkio/fenwyrd-screenshots
  mkdir -p "$throttle"
  echo "$(cat "/sys/class/block/$disk/dev") 40000000" >"$throttle/blkio.throttle.read_bps_device"
else
  echo "no docs/time-left.png: it needs root and a block I/O group to slow the disk" >&2
fi
cleanup_throttle() {
  [ -z "$throttle" ] || rmdir "$throttle" 2>/dev/null || true
  cleanup
}
trap cleanup_throttle EXIT
own_user=()
[ "$(id -u)" -eq 0 ] || own_user=(--map-root-user)
if unshare --mount "${own_user[@]}" true 2>/dev/null; then
  export -f draw
  export PATH build display work throttle videos
  unshare --mount "${own_user[@]}" bash -c 'mount -t tmpfs -o mode=0755 screenshots /home &&
    mkdir -p /home/me/影片 && mount --bind "$videos" /home/me/影片 && draw /home/me /home/me/影片'
else
  draw "$work/trees" "$videos"
fi

mkdir -p "$top/docs"
pictures=(main-window.png review-window.png)
[ -z "$throttle" ] || pictures+=(time-left.png)
for picture in "${pictures[@]}"; do
  cp "$work/$picture" "$top/docs/"
  ls -l "$top/docs/$picture"
done
