#!/usr/bin/env bash
# One of max's segments, and high on the same samples, in WebAssembly in
# Node.js on each kernel path the module has (bench/wasm_segment_speed.cpp):
# the library compiled as the page compiles it (scripts/wasm-objects.sh).
# Usage: bench/wasm_segment_speed.sh [ROUNDS]   (default 5, the best of them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/wasm-objects.sh
wasm_bench wasm_segment_speed "${1:-5}"
