#!/usr/bin/env bash
# Names the package of clang's sanitizer and libFuzzer runtimes that belongs
# to the machine's clang: libclang-rt-N-dev for clang N. The runtimes must
# come from the same version as the compiler, and Debian's `clang` package
# picks that version, so the name follows whichever clang is installed, or
# the one `clang` would install on a new machine. Prints the package name,
# which setup.sh installs with the test group (scripts/packages/test.txt).
set -euo pipefail

clang_major() {
  if command -v clang >/dev/null 2>&1; then
    clang -dumpversion | cut -d. -f1
  else
    apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1
  fi
}

major=$(clang_major)
if [ -z "$major" ]; then
  # A new machine may have no package lists yet.
  if [ "$(id -u)" -eq 0 ]; then apt-get update -qq >&2; else sudo apt-get update -qq >&2; fi
  major=$(clang_major)
fi
if [ -z "$major" ]; then
  echo "setup: cannot tell which clang the machine has or would install" >&2
  exit 1
fi
echo "libclang-rt-$major-dev"
