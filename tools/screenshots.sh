#!/usr/bin/env bash
# Makes the README's pictures of the windows again, from trees generated in a temporary folder:
# docs/main-window.png (the main window after a run) and docs/review-window.png (the review of a
# preview's plan). Draws on an Xvfb server of its own with a home folder of its own, so nothing
# of this machine's history, journals or cache is read or written.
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
  env -i PATH="$PATH" HOME="$1" LANG=C.UTF-8 DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    "$build/window_screenshots" "$1" "$work/main-window.png" "$work/review-window.png"
}
own_user=()
[ "$(id -u)" -eq 0 ] || own_user=(--map-root-user)
if unshare --mount "${own_user[@]}" true 2>/dev/null; then
  export -f draw
  export PATH build display work
  unshare --mount "${own_user[@]}" bash -c 'mount -t tmpfs -o mode=0755 screenshots /home && mkdir /home/me && draw /home/me'
else
  draw "$work/trees"
fi

mkdir -p "$top/docs"
cp "$work/main-window.png" "$work/review-window.png" "$top/docs/"
ls -l "$top/docs/main-window.png" "$top/docs/review-window.png"
