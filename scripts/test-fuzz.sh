#!/usr/bin/env bash
# The fuzzing stage of the test command: builds the libFuzzer targets with
# clang under AddressSanitizer and UndefinedBehaviorSanitizer, runs each for a
# bounded time (all at once) and fails on any crash, leak or broken check.
# The corpora grow in build/fuzz from run to run.
# Usage: scripts/test-fuzz.sh [SECONDS-PER-TARGET]   (default 15)
set -euo pipefail
stage=test-fuzz
source "$(dirname "$0")/stage-common.sh"
seconds=${1:-15}
build=build/fuzz

# Every object, the library's too, carries libFuzzer's coverage hooks.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DPELORIN_SANITIZE=address,undefined -DPELORIN_BUILD_FUZZERS=ON -DPELORIN_BUILD_TOOLS=ON \
  -DPELORIN_BUILD_TESTS=OFF -DPELORIN_BUILD_BENCHMARKS=OFF -DPELORIN_BUILD_EXAMPLES=OFF \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target fuzz_decoder fuzz_encoder fuzz_quality fuzz_manifest >"$build.build.log" 2>&1 ||
  { grep -E -A5 'error|FAILED' "$build.build.log" | head -60; exit 1; }

pids=()
for target in fuzz_decoder fuzz_encoder fuzz_quality fuzz_manifest; do
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$build/artifacts/$target/" "$build/corpus/$target" >"$build/$target.log" 2>&1 &
  pids+=($!)
done
status=0
targets=(fuzz_decoder fuzz_encoder fuzz_quality fuzz_manifest)
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${targets[$i]}: $(grep -E '^Done [0-9]+ runs' "$build/${targets[$i]}.log" || echo 'finished')"
  else
    status=1
    echo "${targets[$i]} FAILED:"
    tail -40 "$build/${targets[$i]}.log"
  fi
done
exit $status
