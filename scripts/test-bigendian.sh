#!/usr/bin/env bash
# Cross-compiles the library and the test-vector checker for big-endian
# s390x (statically, with Debian's s390x-linux-gnu-g++) in build/bigendian
# and runs the checker under QEMU's user-mode emulator against the published
# vectors: every frame and every decoded sample must come out as on a
# little-endian machine, and the generator must write the same files. Needs the packages of scripts/setup.sh
# (scripts/packages/bigendian.txt). Usage: scripts/test-bigendian.sh
set -euo pipefail
stage=test-bigendian
source "$(dirname "$0")/stage-common.sh"

quietly build/bigendian.configure.log \
  cmake -S . -B build/bigendian -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/s390x-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_WARNINGS_AS_ERRORS=ON \
    -DPELORIN_BUILD_TESTS=OFF -DPELORIN_BUILD_EXAMPLES=OFF -DPELORIN_BUILD_BENCHMARKS=OFF \
    -DPELORIN_BUILD_TOOLS=OFF -DPELORIN_BUILD_FUZZERS=OFF -DPELORIN_BUILD_VECTORS=ON
quietly build/bigendian.build.log \
  cmake --build build/bigendian -j "$jobs" --target pelorin_check_vectors pelorin_make_vectors
programs=build/bigendian/tests/vectors/programs
checker=$programs/pelorin_check_vectors
emulator=$(command -v qemu-s390x || command -v qemu-s390x-static) ||
  { echo "test-bigendian: qemu-s390x not found: run scripts/setup.sh"; exit 1; }
echo "built $checker for $(file -b "$checker" 2>/dev/null | cut -d, -f1-2 || echo s390x)"
# --big-endian: the checker fails unless it really runs big-endian.
"$emulator" "$checker" tests/vectors --big-endian
# The generator, too, writes the published files on this processor.
rm -rf build/bigendian/regenerated
mkdir -p build/bigendian/regenerated
"$emulator" "$programs/pelorin_make_vectors" build/bigendian/regenerated
status=0
for file in build/bigendian/regenerated/*; do
  cmp "$file" "tests/vectors/$(basename "$file")" || status=1
done
[ $status -eq 0 ] && echo "test-bigendian: the regenerated vectors equal the published ones"
exit $status
