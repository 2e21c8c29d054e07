#!/usr/bin/env bash
# Streaming of `pelorin encode`: the peak resident memory of one encode of
# 1 minute and of 1 hour of 44.1 kHz 16-bit mono (a music-like signal), at
# each quality, and its end-to-end speed at reference against the library's
# own samples per second (the pelorin_bench figure for the same signal).
# Peak memory must not grow with the length; the command should reach at
# least 80% of the library's speed.
# Usage: bench/stream_memory.sh [QUALITIES]   (default: "reference high max")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qualities=${1:-reference high max}
build=$root/build/release
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target pelorin pelorin_bench >/dev/null
pelorin=$build/tools/pelorin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# numpy belongs to Debian's Python (python3-numpy).
/usr/bin/python3 - "$work" <<'PY'
import struct, sys
import numpy as np
folder = sys.argv[1]
rate = 44100
for name, seconds in (("minute", 60), ("hour", 3600)):
    total = seconds * rate
    with open(f"{folder}/{name}.wav", "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 36 + 2 * total) + b"WAVE" + b"fmt " +
                  struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16) + b"data" + struct.pack("<I", 2 * total))
        rng = np.random.default_rng(1)
        for start in range(0, total, rate * 10):
            t = np.arange(start, min(total, start + rate * 10)) / rate
            f = 110.0 * (1 + (np.floor(t / 0.4) % 5) / 4)
            tone = sum(np.sin(2 * np.pi * f * h * t) / h for h in (1, 2, 3))
            signal = 8000 * tone * np.exp(-2 * (t % 0.4)) + rng.normal(0, 40, t.size)
            out.write(np.clip(np.round(signal), -32768, 32767).astype("<i2").tobytes())
PY

printf "%-10s %-7s %14s %10s %16s\n" quality length "peak RSS (MB)" "time (s)" "samples/s"
for quality in $qualities; do
  for name in minute hour; do
    if [ "$name" = minute ]; then samples=$((60 * 44100)); else samples=$((3600 * 44100)); fi
    /usr/bin/time -f "%M %e" -o "$work/time" "$pelorin" encode --quality "$quality" "$work/$name.wav" -o "$work/out.frames"
    read -r peak seconds < "$work/time"
    printf "%-10s %-7s %14.1f %10.2f %16.0f\n" "$quality" "$name" "$(echo "$peak / 1024" | bc -l)" "$seconds" \
      "$(echo "$samples / $seconds" | bc -l)"
  done
done
echo
library=$("$build/bench/pelorin_bench" --benchmark_filter='Encode/music_like' --benchmark_format=json 2>/dev/null |
  /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["benchmarks"][0]["samples/s"])')
printf "library, reference, music-like: %.0f samples/s\n" "$library"
