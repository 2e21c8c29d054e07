#!/usr/bin/env bash
# What an asset build costs when nothing changed: a tree of short generated
# sounds (10,000 by default, 0.25 s each in 100 folders) encoded once with
# every core, then the no-op `pelorin encode --update` run over the whole
# tree and the no-op `ninja` run of a build with one edge and depfile per
# sound (what pelorin_add_sounds() makes), each warm (the second of two
# runs), with the time per file.
# With BEFORE naming another build of the command, each measure runs with
# both in turn and prints the ratio.
# Usage: [BEFORE=OLD_PELORIN] bench/asset_update.sh [FILES] [QUALITY]   (default: 10000, reference)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-10000}
quality=${2:-reference}
cores=$(nproc)
source "$root/bench/command_build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/sounds" "$files" <<'PY'
import math, os, random, struct, sys, wave
folder, count = sys.argv[1], int(sys.argv[2])
rate = 22050
for index in range(count):
    rng = random.Random(index)
    f = rng.uniform(100, 2000)
    samples = [max(-32768, min(32767, int(6000 * math.sin(2 * math.pi * f * n / rate) + rng.gauss(0, 200))))
               for n in range(rate // 4)]
    directory = f"{folder}/{index % 100:02}"
    os.makedirs(directory, exist_ok=True)
    with wave.open(f"{directory}/s{index:05}.wav", "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(struct.pack("<%dh" % len(samples), *samples))
PY

# One edge per sound, its only input known from its depfile, as Ninja sees
# the custom commands of pelorin_add_sounds(); one build file per command
# measured, each with its own outputs.
ninja_file() {
python3 - "$work" "$1" "$quality" "$2" <<'PY'
import os, shlex, sys
work, pelorin, quality, name = sys.argv[1:]
lines = ["rule encode", "  command = %s encode $src -o $out --quality %s --depfile $out.d -q -j 1" % (pelorin, quality),
         "  depfile = $out.d", "  deps = gcc", ""]
for directory, _, names in sorted(os.walk(os.path.join(work, "sounds"))):
    for name_ in sorted(names):
        source = os.path.join(directory, name_)
        frames = os.path.join(work, "ninja-out-" + name, os.path.relpath(source, os.path.join(work, "sounds")))[:-4] + ".frames"
        lines += ["build %s: encode" % frames, "  src = %s" % shlex.quote(source), ""]
os.makedirs(os.path.join(work, "ninja-" + name), exist_ok=True)
open(os.path.join(work, "ninja-" + name, "build.ninja"), "w").write("\n".join(lines))
PY
}

seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.6f", end - start }'
}
report() {
    awk -v what="$1" -v time="$2" -v files="$files" 'BEGIN { printf "%-52s %8.3f s %9.1f us/file\n", what, time, time * 1e6 / files }'
}

# Each measure for every command in turn, so that a ratio between them
# shares the machine's load of the moment.
names=(this)
declare -A commands=([this]=$pelorin)
if [ -n "${BEFORE:-}" ]; then
    names=(before this)
    commands[before]=$BEFORE
fi
for name in "${names[@]}"; do ninja_file "${commands[$name]}" "$name"; done
declare -A took
measure() {  # LABEL, then the command line with @ for the command and % for its name
    local label=$1 name word
    shift
    for name in "${names[@]}"; do
        local line=()
        for word in "$@"; do
            word=${word//@/${commands[$name]}}
            line+=("${word//%/$name}")
        done
        took[$name]=$(seconds "${line[@]}")
        report "$label ($name)" "${took[$name]}"
    done
    if [ -n "${BEFORE:-}" ]; then
        awk -v a="${took[this]}" -v b="${took[before]}" 'BEGIN { printf "%-52s %8.2fx\n", "  this command against the one before", b / a }'
    fi
}

echo "$files sounds of 0.25 s at 22050 Hz, quality $quality, on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs) ($cores cores), load average $(cut -d' ' -f1-3 /proc/loadavg)"
encode=(@ encode -r "$work/sounds" --out-dir "$work/out-%" --quality "$quality" -q)
measure "full build, pelorin encode -r -j $cores" "${encode[@]}" -j "$cores"
for name in "${names[@]}"; do seconds "${commands[$name]}" encode -r "$work/sounds" --out-dir "$work/out-$name" --quality "$quality" -q -j "$cores" --update >/dev/null; done
measure "no-op pelorin encode --update -j $cores (warm)" "${encode[@]}" -j "$cores" --update
measure "no-op pelorin encode --update -j 1 (warm)" "${encode[@]}" -j 1 --update
measure "no-op pelorin encode --update=hash -j $cores" "${encode[@]}" -j "$cores" --update=hash
measure "full build, ninja -j $cores" ninja -C "$work/ninja-%" -j "$cores"
for name in "${names[@]}"; do seconds ninja -C "$work/ninja-$name" >/dev/null; done
measure "no-op ninja (warm)" ninja -C "$work/ninja-%"
