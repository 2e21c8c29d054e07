#!/usr/bin/env bash
# The Windows stage runs 32-bit Windows programs under Wine, whose 32-bit half
# (wine32:i386) comes from Debian's i386 architecture. Enabling it is all this
# step does; setup.sh refreshes the package lists before it installs anything
# missing, which then include i386. Quick and silent once done.
set -euo pipefail
if dpkg --print-architecture | grep -qx i386 || dpkg --print-foreign-architectures | grep -qx i386; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  dpkg --add-architecture i386
else
  sudo dpkg --add-architecture i386
fi
