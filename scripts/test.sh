#!/usr/bin/env bash
# Sets up the machine and runs every test: the suite in four builds (release,
# AddressSanitizer + UndefinedBehaviorSanitizer with clang, -O0, -O3
# -march=native), a check that all four write the same frames, and the
# platform stages that the scripts beside this one add. Usage: scripts/test.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh || { echo "test: setup failed"; exit 1; }

jobs=$(nproc)
passed=0
failed=0
failed_stages=()
stage() {  # stage NAME COMMAND...: runs one stage and counts it
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_stages+=("$name")
    echo "=== $name FAILED"
  fi
}

build() {  # build NAME CMAKE-ARGS...: configure, build and run the suite
  local name=$1
  shift
  cmake -S . -B "build/$name" -G Ninja -DPELORIN_WARNINGS_AS_ERRORS=ON "$@" >"build/$name.configure.log" 2>&1 ||
    { cat "build/$name.configure.log"; return 1; }
  cmake --build "build/$name" -j "$jobs" >"build/$name.build.log" 2>&1 ||
    { grep -E -A5 'error|FAILED' "build/$name.build.log" | head -60; return 1; }
  (cd "build/$name" && ctest -j "$jobs" --output-on-failure --timeout 600)
}

# Every build encodes the same hostile signal; their frames must be identical.
same_frames() {
  local signal=build/hostile.raw status=0
  python3 tests/model/signals.py "$signal" 7 || return 1
  for name in release sanitize debug-O0 native-O3; do
    for mode in 1 2 3 4; do
      "build/$name/examples/raw_encoder" "$mode" <"$signal" >"build/$name/hostile-$mode.frames" || return 1
      cmp "build/release/hostile-$mode.frames" "build/$name/hostile-$mode.frames" || status=1
    done
  done
  [ $status -eq 0 ] && echo "frames identical across the four builds"
  return $status
}

mkdir -p build
stage release build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer build also uses the other compiler, so frames are compared
# across compilers as well as across optimisation levels.
stage sanitize build sanitize -DCMAKE_BUILD_TYPE=Debug -DPELORIN_SANITIZE=address,undefined \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPELORIN_BUILD_BENCHMARKS=OFF
stage debug-O0 build debug-O0 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O0 -DCMAKE_C_FLAGS=-O0 \
  -DPELORIN_BUILD_BENCHMARKS=OFF
stage native-O3 build native-O3 -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=-O3 -march=native" \
  "-DCMAKE_C_FLAGS=-O3 -march=native" -DPELORIN_BUILD_BENCHMARKS=OFF
stage same-frames same_frames

# Stages of their own for other platforms and for fuzzing, when present.
for extra in scripts/test-windows.sh scripts/test-bigendian.sh scripts/test-python.sh scripts/test-web.sh scripts/test-fuzz.sh; do
  [ -f "$extra" ] && stage "$(basename "$extra" .sh)" bash "$extra"
done

echo
[ $failed -gt 0 ] && echo "failed stages: ${failed_stages[*]}"
echo "stages: $passed passed, $failed failed"
[ $failed -eq 0 ]
