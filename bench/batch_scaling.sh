#!/usr/bin/env bash
# How `pelorin encode -j N` scales with cores: encodes a batch of generated
# WAV files (music-like, 20 s each) with 1, 2, 4, ... jobs up to the number
# of cores and prints the wall time and speed-up of each.
# Usage: bench/batch_scaling.sh [QUALITY] [FILES]   (default: reference, 2 per core)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quality=${1:-reference}
cores=$(nproc)
files=${2:-$((2 * cores))}
source "$root/bench/command_build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$files" <<'PY'
import math, random, struct, sys, wave
folder, count = sys.argv[1], int(sys.argv[2])
rate = 44100
for index in range(count):
    rng = random.Random(index)
    base = rng.choice([110.0, 146.8, 196.0, 261.6])
    samples = []
    for n in range(20 * rate):
        t = n / rate
        f = base * (1 + (int(t / 0.4) % 5) / 4)
        tone = sum(math.sin(2 * math.pi * f * h * t) / h for h in (1, 2, 3))
        samples.append(max(-32768, min(32767, int(8000 * tone * math.exp(-2 * (t % 0.4)) + rng.gauss(0, 40)))))
    with wave.open(f"{folder}/in{index:03}.wav", "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(struct.pack("<%dh" % len(samples), *samples))
PY

echo "$files files of 20 s each, quality $quality, on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs) ($cores cores)"
printf '%6s %10s %9s\n' jobs seconds speed-up
single=""
jobs=1
while :; do
  rm -rf "$work/out" && mkdir "$work/out"
  start=$(date +%s.%N)
  "$pelorin" encode "$work"/in*.wav --out-dir "$work/out" -j "$jobs" --quality "$quality"
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  [ -z "$single" ] && single=$seconds
  awk -v j="$jobs" -v s="$seconds" -v one="$single" 'BEGIN { printf "%6d %10.3f %9.2f\n", j, s, one / s }'
  [ "$jobs" -ge "$cores" ] && break
  jobs=$((jobs * 2 > cores ? cores : jobs * 2))
done
