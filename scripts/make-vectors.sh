#!/usr/bin/env bash
# Writes the published test vectors anew into tests/vectors (inputs, frames,
# decoded samples, the manifest vectors.txt) with the generator built in
# build/release, then their checksums into tests/vectors/SHA256SUMS. Run it
# only when the vectors are meant to change; the test suite checks that the
# library reproduces the published ones. Usage: scripts/make-vectors.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ ! -f build/release/CMakeCache.txt ]; then
  cmake -S . -B build/release -G Ninja -DPELORIN_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build/release -j4 --target pelorin_make_vectors
build/release/tests/vectors/programs/pelorin_make_vectors tests/vectors
cd tests/vectors
sha256sum -- vectors.txt *.pcm *.frames > SHA256SUMS
echo "make-vectors: $(($(wc -l < SHA256SUMS))) files listed in tests/vectors/SHA256SUMS"
