#!/usr/bin/env bash
# Installs the Python module from the checkout into a fresh environment the
# way a user would (pip, offline, with Debian's setuptools and pybind11), then
# runs its tests against the installed package, comparing frames with the
# release build's command when there is one. Usage: scripts/test-python.sh
set -euo pipefail
stage=test-python
source "$(dirname "$0")/stage-common.sh"
python=/usr/bin/python3
env=build/python-env
rm -rf "$env"
"$python" -m venv --system-site-packages "$env"
# Build in a copy: pip builds in the source folder, and the checkout stays clean.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r python "$work/python"
rm -rf "$work/python/build" "$work/python/"*.egg-info
for entry in "$root"/*; do
  case $(basename "$entry") in python | build) ;; *) ln -s "$entry" "$work/" ;; esac
done
"$env/bin/pip" install --quiet --no-build-isolation --no-index "$work/python"
if [ -x build/release/tools/pelorin ]; then export PELORIN_COMMAND="$root/build/release/tools/pelorin"; fi
# From outside the checkout, so that only the installed package can be imported.
cd "$work"
"$root/$env/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python"
