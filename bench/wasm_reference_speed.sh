#!/usr/bin/env bash
# The standard encoder in WebAssembly in Node.js (bench/wasm_reference_speed.cpp):
# the library compiled as the page compiles it (scripts/wasm-objects.sh).
# Usage: bench/wasm_reference_speed.sh [ROUNDS]   (default 5, the best of them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/wasm-objects.sh
wasm_bench wasm_reference_speed "${1:-5}"
