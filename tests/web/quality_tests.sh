#!/usr/bin/env bash
# The quality encoder's tests (tests/quality), and the standard encoder's of
# its vector paths, compiled to WebAssembly with
# the page's flags and run in Node.js, so that the kernels the page runs
# (the SIMD128 ones, src/quality/*_simd128.cpp) are held to the plain kernel
# lane for lane and frame for frame, and to the golden digests, as the native
# suite holds the x86 kernels. GoogleTest is compiled from Debian's sources
# (/usr/src/googletest, the googletest package). Run by scripts/test-web.sh,
# or alone: bash tests/web/quality_tests.sh [GTEST-FILTER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source scripts/wasm-objects.sh
out=build/web-quality-tests
[ -f "$wasm_gtest/src/gtest-all.cc" ] || { echo "quality-tests: no $wasm_gtest (bash scripts/setup.sh web installs googletest)"; exit 1; }
# Threads, for the tests of segments encoded on several.
wasm_flags+=(-pthread)
# With them the standard encoder's tests that hold its vector paths (here
# WebAssembly's SIMD) to the plain ones.
encoder_tests=(tests/encoder/{plain_arithmetic,overlapped_blocks,interleaved_streams,block_analysis,quantiser}_test.cpp)
wasm_objects "$out/objects" tests/quality/*.cpp "${encoder_tests[@]}" "$wasm_gtest/src/gtest-all.cc" \
  "$wasm_gtest/src/gtest_main.cc"
# The tests' main runs on a thread of its own, so that it may wait for the
# threads it starts; the tests' stacks are those of a native thread.
em++ "${wasm_flags[@]}" "$out/objects"/*.o -sENVIRONMENT=node -sPROXY_TO_PTHREAD -sPTHREAD_POOL_SIZE=8 \
  -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=8MB -sDEFAULT_PTHREAD_STACK_SIZE=8MB -sEXIT_RUNTIME \
  -o "$out/pelorin_quality_tests.js"
# Debian's Node.js would fetch the module by a URL that emscripten's loader
# gives as a path: without fetch, the loader reads it from the disk.
node --no-experimental-fetch "$out/pelorin_quality_tests.js" ${1:+"--gtest_filter=$1"}
