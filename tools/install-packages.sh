#!/usr/bin/env bash
# Installs the named Debian packages that are not installed yet; never reinstalls. When another
# package manager (a desktop's updater, another apt-get) holds its lock, says which process holds
# which lock and waits for it, up to 10 minutes.
set -euo pipefail
missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
wait_seconds=600

# "process 1234 (apt-get)" for each process that holds a lock on the file $1.
lock_holders() {
  "${as_root[@]}" lslocks -n -r -o PID,COMMAND,PATH 2>/dev/null |
    awk -v path="$1" '$3 == path { printf "%sprocess %s (%s)", sep, $1, $2; sep = ", " }'
}

# apt-get as root. apt-get waits for the lock of dpkg's database itself (DPkg::Lock::Timeout) but
# not for the other locks of apt (the package lists, the downloads): those are tried again here.
apt_get() {
  local status_file lists lock holders errors deadline=$((SECONDS + wait_seconds)) said=""
  eval "$(apt-config shell status_file Dir::State::status/f lists Dir::State::Lists/d)"
  case "$1" in
    update) lock="${lists%/}/lock" ;;
    *) lock="$(dirname "$status_file")/lock-frontend" ;;
  esac
  holders=$(lock_holders "$lock")
  if [ -n "$holders" ]; then
    said="$lock is held by $holders"
    echo "Waiting up to $((wait_seconds / 60)) minutes for the package manager: $said" >&2
  fi
  # sudo passes no environment on: apt's configuration file, when one is named, is handed over.
  local settings=(DEBIAN_FRONTEND=noninteractive)
  [ -z "${APT_CONFIG:-}" ] || settings+=(APT_CONFIG="$APT_CONFIG")
  errors=$(mktemp)
  until "${as_root[@]}" env "${settings[@]}" apt-get -o DPkg::Lock::Timeout="$wait_seconds" "$@" 2>"$errors"; do
    local held
    held=$(sed -n -e 's/^E: Could not get lock \(.*\)\. It is held by \(.*\)$/\1 is held by \2/p' \
      -e 's/^E: Could not get lock \([^ ]*\) - .*$/\1 is held by another process/p' "$errors" | head -n 1)
    if [ -z "$held" ] || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    if [ "$held" != "$said" ]; then
      echo "Waiting up to $((wait_seconds / 60)) minutes for the package manager: $held" >&2
      said=$held
    fi
    sleep 2
  done
  cat "$errors" >&2
  rm -f "$errors"
}

echo "Installing: ${missing[*]}" >&2
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
