#!/usr/bin/env bash
# The Python package as a newcomer gets it. In a copy of the checkout as a
# clone has it (the files git tracks, or would), the README's Python lines run
# exactly as written: Debian's Python, a venv, pip offline, the tests against
# the installed package, stubtest; then mypy and pyright, both strict, on a
# user's script that makes every call. The release build's command is handed to
# the tests for comparing frames when there is one. Then a source
# distribution is built from that copy and installed into a venv of its own,
# which must import and encode: the sdist holds everything it builds.
# Usage: scripts/test-python.sh   (CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs)
set -euo pipefail
stage=test-python
source "$(dirname "$0")/stage-common.sh"
unset PYTHONPATH
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
if [ -x build/release/tools/pelorin ]; then export PELORIN_COMMAND="$root/build/release/tools/pelorin"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone="$work/pelorin"
mkdir "$clone"
git ls-files -z --cached --others --exclude-standard |
  tar -c --null -T - --ignore-failed-read -f - 2>/dev/null | tar -x -C "$clone"

# The lines are the first sh block after the marker, wherever the docs keep it.
marker='<!-- scripts/test-python.sh runs these lines -->'
shopt -s nullglob
page=$(grep -l -F -- "$marker" README.md docs/*.md | head -n 1) || true
[ -n "$page" ] || { echo "$stage: no page holds the marker $marker" >&2; exit 1; }
lines=$(awk -v marker="$marker" '$0 == marker {found = 1; next}
  found && /^```sh$/ {inside = 1; next}
  inside && /^```$/ {exit}
  inside' "$page")
[ -n "$lines" ] || { echo "$stage: no sh block after the marker in $page" >&2; exit 1; }
echo "$stage: running the lines of $page:"
sed 's/^/    /' <<<"$lines"
(cd "$clone" && bash -euo pipefail -c "$lines")

# A user's script that makes every call, held to both checkers in strict mode
# against the package the lines installed, and run.
typing="$clone/tests/python/typing"
(cd "$clone" && venv/bin/python -m mypy --strict --no-incremental tests/python/typing/every_call.py)
pyright -p "$typing" --pythonpath "$clone/venv/bin/python"
(cd "$work" && "$clone/venv/bin/python" "$typing/every_call.py" >/dev/null)
echo "$stage: mypy --strict and pyright --strict pass a script of every call"

python=/usr/bin/python3
quietly build/test-python-sdist.log "$python" -m build --sdist --no-isolation --outdir "$work/dist" "$clone"
"$python" -m venv --system-site-packages "$work/from-sdist"
"$work/from-sdist/bin/pip" install --quiet --no-build-isolation --no-index "$work/dist"/pelorin-*.tar.gz
(cd "$work" && "$work/from-sdist/bin/python" -c 'import pelorin; assert pelorin.decode(pelorin.encode([0] * 28)).size == 28')
echo "$stage: the source distribution builds, installs and encodes"
