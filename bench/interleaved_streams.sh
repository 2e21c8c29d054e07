#!/usr/bin/env bash
# What encoding reference streams interleaved gives the command: the wall
# time of `pelorin encode` on a batch of mono files and on a stereo file
# split into its channels, each on one core (-j 1) and on a few. A second
# command (BEFORE=path/to/pelorin, a build that encodes one stream at a
# time) is timed on the same work, the split file as one --channel N run
# per channel, which is what that build offers.
# Usage: bench/interleaved_streams.sh [FILES] [SECONDS]   (default: 16 files of 30 s, a stereo file of 240 s)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-16}
seconds=${2:-30}
source "$root/bench/command_build.sh"
after=$pelorin
before=${BEFORE:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/batch"
# Music-like tones with decays and a little noise, as bench/batch_scaling.sh makes.
/usr/bin/python3 - "$work" "$files" "$seconds" <<'PY'
import sys, wave
import numpy as np
folder, count, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
rate = 44100

def tones(length, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(length) / rate
    base = rng.choice([110.0, 146.8, 196.0, 261.6])
    f = base * (1 + (np.floor(t / 0.4) % 5) / 4)
    phase = 2 * np.pi * np.cumsum(f) / rate
    tone = sum(np.sin(phase * h) / h for h in (1, 2, 3))
    signal = 8000 * tone * np.exp(-2 * (t % 0.4)) + rng.normal(0, 40, length)
    return np.clip(signal, -32768, 32767).astype("<i2")

def write(path, channels):
    with wave.open(path, "wb") as out:
        out.setnchannels(len(channels))
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(np.stack(channels, axis=1).tobytes())

for index in range(count):
    write(f"{folder}/batch/in{index:03}.wav", [tones(int(seconds * rate), index)])
stereo = int(8 * seconds * rate)
write(f"{folder}/stereo.wav", [tones(stereo, 100), tones(stereo, 101)])
PY

# The best of three runs, in seconds.
best() {
  local fastest=""
  for _ in 1 2 3; do
    rm -rf "$work/out" && mkdir "$work/out"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    fastest=$(awk -v a="$start" -v b="$end" -v f="$fastest" 'BEGIN { s = b - a; print (f == "" || s < f) ? s : f }')
  done
  echo "$fastest"
}

split_before() {
  local jobs=$1
  "$before" encode "$work/stereo.wav" --channel 1 -o "$work/out/stereo.1.frames" -j "$jobs" -q
  "$before" encode "$work/stereo.wav" --channel 2 -o "$work/out/stereo.2.frames" -j "$jobs" -q
}

samples_batch=$(awk -v n="$files" -v s="$seconds" 'BEGIN { print n * s * 44100 }')
samples_split=$(awk -v s="$seconds" 'BEGIN { print 2 * 8 * s * 44100 }')
echo "reference, on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "batch: $files mono files of $seconds s; split: one stereo file of $((8 * seconds)) s (44.1 kHz)"
printf '%-8s %4s %10s %12s %10s %12s\n' work jobs before_s before_M/s after_s after_M/s
for jobs in 1 3; do
  for work_kind in batch split; do
    if [ "$work_kind" = batch ]; then
      samples=$samples_batch
      after_s=$(best "$after" encode "$work"/batch/*.wav --out-dir "$work/out" -j "$jobs" -q)
      before_s=-
      [ -n "$before" ] && before_s=$(best "$before" encode "$work"/batch/*.wav --out-dir "$work/out" -j "$jobs" -q)
    else
      samples=$samples_split
      after_s=$(best "$after" encode "$work/stereo.wav" --split-channels --out-dir "$work/out" -j "$jobs" -q)
      before_s=-
      [ -n "$before" ] && before_s=$(best split_before "$jobs")
    fi
    awk -v w="$work_kind" -v j="$jobs" -v b="$before_s" -v a="$after_s" -v n="$samples" 'BEGIN {
      bs = b == "-" ? "-" : sprintf("%.3f", b); bm = b == "-" ? "-" : sprintf("%.1f", n / b / 1e6)
      printf "%-8s %4d %10s %12s %10.3f %12.1f\n", w, j, bs, bm, a, n / a / 1e6 }'
  done
done
