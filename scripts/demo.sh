#!/usr/bin/env bash
# The main job: builds pelorin, makes a short test signal, encodes it with the
# example host and prints what came out. Usage: scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target raw_encoder >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tests/model/signals.py "$work/signal.raw" 1
build/release/examples/raw_encoder 1 <"$work/signal.raw" >"$work/signal.frames"
python3 - "$work/signal.raw" "$work/signal.frames" <<'PY'
import collections, os, sys
raw, frames = sys.argv[1], sys.argv[2]
data = open(frames, "rb").read()
blocks = [data[i:i + 16] for i in range(0, len(data), 16)]
predictors = collections.Counter(b[0] >> 4 for b in blocks[:-1])
print(f"input:  {os.path.getsize(raw) // 2} samples, {os.path.getsize(raw)} bytes")
print(f"output: {len(blocks) - 1} block frames and the end frame, {len(data)} bytes "
      f"({os.path.getsize(raw) / len(data):.2f} to 1)")
print("predictors used: " + ", ".join(f"{p}: {n}" for p, n in sorted(predictors.items())))
print("end frame: " + blocks[-1].hex(" "))
PY
