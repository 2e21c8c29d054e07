#!/usr/bin/env bash
# What checking a large --batch file costs: a batch of FILES sounds (100,000
# by default) that share a few settings, ended by one sound with a key no
# sound takes, so that the command reads and checks every sound and then
# refuses the batch before encoding anything. Best of five, with the time per
# sound. With BEFORE naming another build of the command, each run is made
# with both in turn and the ratio printed.
# Usage: [BEFORE=OLD_PELORIN] bench/batch_check.sh [FILES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-100000}
source "$root/bench/command_build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/sounds.json" "$files" <<'PY'
import json, sys
path, count = sys.argv[1], int(sys.argv[2])
qualities = ["reference", "high", "max"]
sounds = [{"source": "sounds/s%06d.wav" % n, "quality": qualities[n % 3], "rate": 22050} for n in range(count)]
sounds.append({"source": "last.wav", "rat": 1})
json.dump({"sounds": sounds}, open(path, "w"))
PY

best() {  # the best of five runs of the command, which must refuse the batch
    local fastest=
    for _ in 1 2 3 4 5; do
        local start=$EPOCHREALTIME status=0
        "$1" encode --batch "$work/sounds.json" --out-dir "$work/out" -q 2>/dev/null || status=$?
        [ "$status" -eq 2 ] || { echo "the batch was not refused (status $status)" >&2; exit 1; }
        fastest=$(awk -v start="$start" -v end="$EPOCHREALTIME" -v best="$fastest" \
            'BEGIN { t = end - start; if (best == "" || t < best) best = t; printf "%.6f", best }')
    done
    echo "$fastest"
}

echo "$files sounds in one batch file, on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs) ($(nproc) cores), load average $(cut -d' ' -f1-3 /proc/loadavg)"
this=$(best "$pelorin")
awk -v t="$this" -v n="$files" 'BEGIN { printf "this     %8.3f s %7.1f us/sound\n", t, t * 1e6 / n }'
if [ -n "${BEFORE:-}" ]; then
    before=$(best "$BEFORE")
    awk -v t="$before" -v n="$files" 'BEGIN { printf "before   %8.3f s %7.1f us/sound\n", t, t * 1e6 / n }'
    awk -v a="$this" -v b="$before" 'BEGIN { printf "this command against the one before %.2fx\n", b / a }'
fi
