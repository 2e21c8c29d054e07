#!/usr/bin/env bash
# Builds pelorin.dll for 32-bit Windows with mingw-w64 in build/windows and
# runs its tests: a Windows host under Wine that must write the native
# build's frames and the native command's for the doors' table
# (tests/doors), and checks of the PE file. The native frames come from
# build/release, which is built here when it is missing. Needs the packages
# of scripts/setup.sh. Usage: scripts/test-windows.sh
set -euo pipefail
stage=test-windows
source "$(dirname "$0")/stage-common.sh"

# The same configuration as the release build of scripts/test.sh, so that
# either script may make it first.
if [ ! -f build/release/CMakeCache.txt ]; then
  quietly build/release.configure.log \
    cmake -S . -B build/release -G Ninja -DPELORIN_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
quietly build/windows-native.build.log cmake --build build/release -j "$jobs" --target raw_encoder pelorin library_door

quietly build/windows.configure.log \
  cmake -S . -B build/windows -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPELORIN_WARNINGS_AS_ERRORS=ON \
    -DPELORIN_BUILD_TESTS=ON -DPELORIN_BUILD_EXAMPLES=OFF -DPELORIN_BUILD_BENCHMARKS=OFF \
    -DPELORIN_BUILD_TOOLS=OFF -DPELORIN_BUILD_FUZZERS=OFF \
    -DPELORIN_NATIVE_RAW_ENCODER="$root/build/release/examples/raw_encoder" \
    -DPELORIN_NATIVE_COMMAND="$root/build/release/tools/pelorin" \
    -DPELORIN_NATIVE_LIBRARY_DOOR="$root/build/release/tests/doors/library_door"
quietly build/windows.build.log cmake --build build/windows -j "$jobs"
echo "built $(ls build/windows/src/pelorin.dll)"
cd build/windows
ctest --output-on-failure --timeout 300
