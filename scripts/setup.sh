#!/usr/bin/env bash
# Installs everything the build, the tools and the tests need, from Debian's
# packages: the lists in scripts/packages/*.txt (one package a line, # for
# comments), after the steps in scripts/setup.d/*.sh that must come first
# (for example enabling a foreign architecture), the packages those steps
# print (one a line, for names that depend on the machine), and any packages
# named on the command line. Safe to run again.
# Usage: scripts/setup.sh [PACKAGE...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

named=()
for step in "$here"/setup.d/*.sh; do
  [ -e "$step" ] || continue
  output=$(bash "$step") || { echo "setup: $(basename "$step") failed" >&2; exit 1; }
  if [ -n "$output" ]; then mapfile -t -O "${#named[@]}" named <<<"$output"; fi
done

mapfile -t wanted < <({ cat "$here"/packages/*.txt; printf '%s\n' "${named[@]}" "$@"; } |
  sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
