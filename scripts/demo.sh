#!/usr/bin/env bash
# The main job: builds the pelorin command, makes a short test signal (two
# seconds of notes over a little noise, 44.1 kHz, 16 bits), encodes it,
# decodes it back, and prints the signal-to-noise ratio and the sizes; then
# the signal-to-noise ratio at each quality setting. It installs only the
# compiler and the command's libraries (no browser, emulator or cross
# compiler) and builds the command alone, in a build folder of its own so that
# the test builds' settings are not touched. Every command it runs is shown
# with its output, and what it made stays in build/demo/work.
# Usage: scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh core tools
mkdir -p build/demo
echo "Building the pelorin command (the build's output is in build/demo/build.log)"
{
  cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_BUILD_TESTS=OFF \
    -DPELORIN_BUILD_BENCHMARKS=OFF -DPELORIN_BUILD_EXAMPLES=OFF -DPELORIN_BUILD_VECTORS=OFF \
    -DPELORIN_BUILD_PYTHON=OFF && cmake --build build/demo --target pelorin
} >build/demo/build.log 2>&1 || { tail -30 build/demo/build.log; exit 1; }
pelorin=$root/build/demo/tools/pelorin
echo "The command: $pelorin"

# Kept after the run, made anew by the next.
work=$root/build/demo/work
rm -rf "$work"
mkdir -p "$work"
cd "$work"
echo "Working in $work"
python3 - signal.wav <<'PY'
import math, random, struct, sys, wave
rate, rng = 44100, random.Random(1)
notes = [220.0, 277.18, 329.63, 440.0]
samples = []
for n in range(2 * rate):
    t = n / rate
    f = notes[int(t / 0.5) % 4]
    tone = sum(math.sin(2 * math.pi * f * h * t) / h for h in range(1, 5))
    value = 9000 * tone * math.exp(-3 * (t % 0.5)) + rng.gauss(0, 60)
    samples.append(max(-32768, min(32767, round(value))))
with wave.open(sys.argv[1], "wb") as f:
    f.setnchannels(1)
    f.setsampwidth(2)
    f.setframerate(rate)
    f.writeframes(struct.pack("<%dh" % len(samples), *samples))
PY

run() {
  echo "\$ pelorin $*"
  "$pelorin" "$@"
}
run encode signal.wav -o signal.frames --stats
# The manifest beside the frames (signal.frames.json) gives the rate and the length.
run info signal.frames
run decode signal.frames -o decoded.wav
echo
echo "The same signal at the other quality settings:"
for quality in high max; do
  run encode signal.wav --quality "$quality" -o "signal-$quality.frames" --stats
  run decode "signal-$quality.frames" -o "decoded-$quality.wav"
done
echo
python3 - signal.wav signal.frames decoded.wav decoded-high.wav decoded-max.wav <<'PY'
import math, os, struct, sys, wave
def samples(path):
    with wave.open(path) as f:
        raw = f.readframes(f.getnframes())
    return struct.unpack("<%dh" % (len(raw) // 2), raw)
source, frames, *decoded = sys.argv[1:]
original = samples(source)
signal = sum(x * x for x in original)
back = samples(decoded[0])
pcm = 2 * len(original)
print(f"signal:  {len(original)} samples, {pcm} bytes of 16-bit PCM")
print(f"frames:  {os.path.getsize(frames)} bytes, {pcm / os.path.getsize(frames):.2f} to 1")
padding = len(back) - len(original)
print(f"decoded: {len(back)} samples" + (f", {padding} of them the zeros that fill the last block" if padding else ""))
print("signal-to-noise ratio:")
for quality, path in zip(("reference", "high", "max"), decoded):
    noise = sum((x - y) ** 2 for x, y in zip(original, samples(path)))
    print(f"  {quality:>9}: {10 * math.log10(signal / noise):.1f} dB")
PY
