#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test: the Linux build,
# its quick tests five times over at twice as many jobs as cores (stress), the benchmarks (built
# only), the sanitizer builds, the fuzzers, the packages (installed on this machine and purged
# again) and the Windows build under Wine. It ends by checking that the checkout holds nothing
# the stages wrote: what git shows as new or changed at the end and not at the start fails it.
#   tools/test.sh [stage...]
# runs only the stages named, always in the order below; all of them when none is named.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
stages=(format linux stress bench sanitize fuzz package windows)

# Whether the list after the first word holds that word.
listed() {
  local word=$1 item
  shift
  for item in "$@"; do [ "$item" = "$word" ] && return 0; done
  return 1
}
for stage in "$@"; do
  if ! listed "$stage" "${stages[@]}"; then
    echo "tools/test.sh: no stage named '$stage'" >&2
    echo "usage: tools/test.sh [stage...] (stages: ${stages[*]}; all of them when none is named)" >&2
    exit 2
  fi
done
selected=("$@")
[ "$#" -gt 0 ] || selected=("${stages[@]}")
runs() { listed "$1" "${selected[@]}"; }

source "$top/tools/packages.sh"
"$top/tools/install-packages.sh" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" clang-format git

# Each path git shows as changed or untracked (ignored ones, such as the build folders, are not),
# with its state and its content's digest: a developer's own uncommitted work is there at the
# start already, and only what differs at the end is the stages'.
checkout_state() {
  local entry path digest
  git -C "$top" status --porcelain=v1 -z --untracked-files=all | while IFS= read -r -d '' entry; do
    path=${entry:3}
    # A rename or copy names its source next.
    case ${entry:0:1} in R | C) IFS= read -r -d '' _ ;; esac
    digest=-
    [ ! -f "$top/$path" ] || digest=$(sha256sum <"$top/$path" | cut -d' ' -f1)
    printf '%s\t%s %s\n' "$path" "${entry:0:2}" "$digest"
  done | LC_ALL=C sort
}
checkout_before=
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  checkout_before=$(checkout_state)
  check_checkout() {
    local status=$? written
    written=$(LC_ALL=C comm -3 <(printf '%s\n' "$checkout_before") <(checkout_state) |
      sed 's/^\t//; s/\t.*//' | LC_ALL=C sort -u | sed '/^$/d')
    if [ -n "$written" ]; then
      echo "tools/test.sh: the stages left these paths of the checkout new, changed or gone:" >&2
      sed 's/^/  /' <<<"$written" >&2
      [ "$status" -ne 0 ] || status=1
    fi
    exit "$status"
  }
  trap check_checkout EXIT
else
  echo "not a git checkout: what the stages leave in it is not checked"
fi

jobs=$(nproc)
cd "$top"

if runs format; then
  echo "== Formatting"
  git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
  # Includes run only downward: base/ includes nothing of the project, history/ only base/,
  # scan/ never a front end, and scan/'s rooms none above them.
  python3 "$top/tools/check-includes.py"
fi

if runs linux; then
  echo "== Linux build"
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs"
  ctest --preset release -j "$jobs"
fi

# A test that passes or fails by how its threads are scheduled fails here before it lands.
if runs stress; then
  echo "== Quick tests five times over, $((2 * jobs)) at once"
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs"
  ctest --preset release -LE slow --repeat until-fail:5 -j "$((2 * jobs))"
fi

if runs bench; then
  echo "== Benchmarks (built only)"
  cmake -S "$top/bench" --preset bench-all >/dev/null
  cmake --build "$top/build-bench" -j "$jobs"
fi

if runs sanitize; then
  "$top/tools/test-sanitizers.sh"
fi

if runs fuzz; then
  "$top/tools/test-fuzzers.sh"
fi

if runs package; then
  "$top/tools/test-package.sh"
fi

if runs windows; then
  echo "== Windows build under Wine"
  "$top/tools/test-windows.sh" "$top/build-windows"
fi
