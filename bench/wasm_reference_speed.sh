#!/usr/bin/env bash
# The standard encoder in WebAssembly in Node.js (bench/wasm_reference_speed.cpp):
# the library compiled as the page compiles it (scripts/wasm-objects.sh).
# Usage: bench/wasm_reference_speed.sh [ROUNDS]   (default 5, the best of them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/wasm-objects.sh
out=build/wasm-reference-speed
wasm_objects "$out/objects" bench/wasm_reference_speed.cpp
em++ "${wasm_flags[@]}" "$out/objects"/*.o -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -o "$out/wasm_reference_speed.js"
node --no-experimental-fetch "$out/wasm_reference_speed.js" "${1:-5}"
