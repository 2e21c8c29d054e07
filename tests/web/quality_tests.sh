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
out=build/web-quality-tests
objects=$out/objects
mkdir -p "$objects"
export EM_CACHE="$root/build/emcache" EM_FROZEN_CACHE=""  # as scripts/build-web.sh
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
gtest=/usr/src/googletest/googletest
[ -f "$gtest/src/gtest-all.cc" ] || { echo "quality-tests: no $gtest (bash scripts/setup.sh web installs googletest)"; exit 1; }

# The library's sources as the page compiles them (scripts/build-web.sh),
# with its flags: exact floating point, WebAssembly's SIMD and saturating
# conversions; threads for the tests of segments on several threads.
mapfile -t sources < <(find src -name '*.cpp' -not -path 'src/windows/*' -not -path 'src/pipeline/*' -not -path 'src/settings/*' \
  -not -iname '*sse*' -not -iname '*avx*' -not -iname '*neon*' | sort)
version=$(sed -n 's/^project(pelorin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
common=(-std=c++20 -O2 -msimd128 -mnontrapping-fptoint -fno-fast-math -ffp-contract=off -pthread
  -include web/glue/libcxx_compat.h -Iinclude -Isrc)
# The warnings of the CMake build: the library's strict ones, the tests' plain.
warnings=(-Wall -Wextra -Wpedantic -Werror)
strict=("${warnings[@]}" -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion "-DPELORIN_VERSION_STRING=\"$version\"")
compile() {  # compile SOURCE FLAGS...: into the objects folder, unless it is newer than every header
  local file=$1 object="$objects/${1//\//_}.o"
  shift
  if [ -f "$object" ] && [ -z "$(find "$file" src include tests/quality tests/encoder tests/support -newer "$object" -name '*.[ch]*' -print -quit)" ]; then
    return 0
  fi
  em++ "${common[@]}" "$@" -c "$file" -o "$object"
}
jobs=${EMCC_CORES:-4}
running=0
# With them the standard encoder's tests that hold its vector paths (here
# WebAssembly's SIMD) to the plain ones.
encoder_tests=(tests/encoder/{plain_arithmetic,overlapped_blocks,interleaved_streams,block_analysis,quantiser}_test.cpp)
for file in "${sources[@]}" tests/quality/*.cpp "${encoder_tests[@]}" "$gtest/src/gtest-all.cc" "$gtest/src/gtest_main.cc"; do
  case $file in
    "$gtest"/*) compile "$file" "-I$gtest/include" "-I$gtest" & ;;
    tests/*) compile "$file" "${warnings[@]}" -isystem "$gtest/include" -Itests & ;;
    *) compile "$file" "${strict[@]}" & ;;
  esac
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || exit 1; running=$((running - 1)); fi
done
for _ in $(seq "$running"); do wait -n || exit 1; done
# The tests' main runs on a thread of its own, so that it may wait for the
# threads it starts; the tests' stacks are those of a native thread.
em++ "${common[@]}" "$objects"/*.o -sENVIRONMENT=node -sPROXY_TO_PTHREAD -sPTHREAD_POOL_SIZE=8 -sALLOW_MEMORY_GROWTH=1 \
  -sTOTAL_STACK=8MB -sDEFAULT_PTHREAD_STACK_SIZE=8MB -sEXIT_RUNTIME -o "$out/pelorin_quality_tests.js"
# Debian's Node.js fetches a file by URL, which emscripten's loader does not
# give it: the loader reads the module from the disk without fetch.
node --no-experimental-fetch "$out/pelorin_quality_tests.js" ${1:+"--gtest_filter=$1"}
