#!/usr/bin/env bash
# Installs what the build, the tools and the tests need, from Debian's
# packages, a group at a time. A group is a list in scripts/packages/GROUP.txt
# (one package a line, # for comments) with the steps in
# scripts/setup.d/GROUP.sh or GROUP-*.sh that must come first (for example
# enabling a foreign architecture); a step may print packages to install too
# (one a line, for names that depend on the machine). A group's tools that
# come from npm are in scripts/packages/GROUP.npm. Any other name on the
# command line is a package, installed as well. With no group named, every
# group is installed: the test command needs them all. Safe to run again.
# Usage: scripts/setup.sh [GROUP...] [PACKAGE...]
#   e.g. scripts/setup.sh core tools    (what scripts/demo.sh needs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

groups=()
extra=()
for name in "$@"; do
  if [ -f "$here/packages/$name.txt" ]; then groups+=("$name"); else extra+=("$name"); fi
done
if [ ${#groups[@]} -eq 0 ]; then
  for list in "$here"/packages/*.txt; do groups+=("$(basename "$list" .txt)"); done
fi

named=()
lists=()
for group in "${groups[@]}"; do
  lists+=("$here/packages/$group.txt")
  for step in "$here/setup.d/$group.sh" "$here/setup.d/$group"-*.sh; do
    [ -e "$step" ] || continue
    output=$(bash "$step") || { echo "setup: $(basename "$step") failed" >&2; exit 1; }
    if [ -n "$output" ]; then mapfile -t -O "${#named[@]}" named <<<"$output"; fi
  done
done

mapfile -t wanted < <({ cat "${lists[@]}"; printf '%s\n' "${named[@]}" "${extra[@]}"; } |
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

# Tools from npm, once Debian's packages (Node.js among them) are in: a group's
# scripts/packages/GROUP.npm, one name@version a line, installed globally.
for group in "${groups[@]}"; do
  list="$here/packages/$group.npm"
  [ -f "$list" ] || continue
  # Debian's nodejs leaves npm to a package of its own; NodeSource's brings it.
  command -v npm >/dev/null || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm >/dev/null
  while read -r package; do
    [ -n "$package" ] || continue
    npm ls -g --depth=0 "$package" >/dev/null 2>&1 && continue
    echo "setup: installing $package from npm"
    as_root npm install -g --silent --no-fund --no-audit "$package" >/dev/null
  done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list")
done
