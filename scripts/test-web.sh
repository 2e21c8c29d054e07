#!/usr/bin/env bash
# The browser page's stage: builds the page (scripts/build-web.sh), serves it
# locally and drives it in Debian's headless Chromium with puppeteer-core,
# checking its frames, SNR and refusals against the pelorin command's for a
# table of sound files (the AIFF, W64 and FLAC ones written with Debian's
# python3-soundfile, which scripts/setup.sh installs), and the page's own
# behaviour: two settings side by side, the view, the keyboard, a narrow
# screen. Before the page, the quality encoder's tests run in WebAssembly
# (tests/web/quality_tests.sh). Its screenshots are kept in
# build/web-test/artifacts.
# Usage: scripts/test-web.sh [--long [QUALITY]]
set -euo pipefail
stage=test-web
source "$(dirname "$0")/stage-common.sh"
work=build/web-test
mkdir -p "$work"

# The page's modules that need no browser first.
node --test tests/web/modules_test.mjs >"$work/modules.log" 2>&1 || { cat "$work/modules.log"; exit 1; }
# Its fields and command line against the command's table of settings.
node --test tests/web/settings_test.mjs >"$work/settings.log" 2>&1 || { cat "$work/settings.log"; exit 1; }
echo "test-web: the page's modules pass their tests"
# The quality encoder's tests in WebAssembly: the page's SIMD128 kernels
# against the plain one and the golden digests.
quietly "$work/quality-tests.log" bash tests/web/quality_tests.sh
echo "test-web: the quality encoder passes its tests in WebAssembly"

bash scripts/build-web.sh build/web

# The test vectors through the page's build of the library (the objects
# build-web.sh compiled it into, its vector paths on WebAssembly's SIMD), in
# Node.js: its frames must be those of every other build, through the
# block calls and through the calls of one to four streams.
export EM_CACHE="$PWD/build/emcache" EM_FROZEN_CACHE="" NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
mapfile -t library < <(ls build/web-objects/src_*.o | grep -v '^build/web-objects/src_pipeline_')
mkdir -p "$work/vectors"
emcc -std=c++20 -O2 -Iinclude tests/vectors/programs/check_vectors.cpp tests/vectors/programs/vector_check.cpp \
  tests/vectors/programs/vector_files.cpp "${library[@]}" -sNODERAWFS=1 -sENVIRONMENT=node \
  -o "$work/vectors/check_vectors.js" >"$work/vectors.log" 2>&1 || { cat "$work/vectors.log"; exit 1; }
# (Node.js's fetch cannot load a local file, which this emscripten tries first.)
node --no-experimental-fetch "$work/vectors/check_vectors.js" tests/vectors >>"$work/vectors.log" 2>&1 ||
  { cat "$work/vectors.log"; exit 1; }
echo "test-web: the page's library reproduces the test vectors in WebAssembly"

# The command to compare with: the release build when there is one (brought
# up to date), else a build of the command alone.
if [ -f build/release/build.ninja ]; then
  native=build/release
else
  native=build/web-native
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_WARNINGS_AS_ERRORS=ON \
    -DPELORIN_BUILD_TESTS=OFF -DPELORIN_BUILD_BENCHMARKS=OFF -DPELORIN_BUILD_EXAMPLES=OFF >"$work/native.log" 2>&1 ||
    { cat "$work/native.log"; exit 1; }
fi
cmake --build "$native" -j4 --target pelorin >>"$work/native.log" 2>&1 || { tail -40 "$work/native.log"; exit 1; }

# puppeteer-core, pinned to a version that runs on Node.js 20; it drives the
# machine's Chromium and downloads no browser of its own.
puppeteer_version=24.30.0
installed=$(node -p "require('./$work/node_modules/puppeteer-core/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$puppeteer_version" ]; then
  npm install --prefix "$work" --no-audit --no-fund --no-save "puppeteer-core@$puppeteer_version" >"$work/npm.log" 2>&1 ||
    { tail -20 "$work/npm.log"; exit 1; }
fi

# Any web server serves the folder; this is the one the README names.
serve() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 -m http.server "$port" --bind 127.0.0.1 --directory build/web >>"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "test-web: the local web server did not start"; return 1
}
trap 'kill "$server" 2>/dev/null || true' EXIT
serve
# The test stops the server itself, to see the page work offline.
node tests/web/page_test.mjs "http://127.0.0.1:$port/" "$native/tools/pelorin" "$work/artifacts" "$work/node_modules" "$server"

# With --long [QUALITY]: measures the page on a 10-minute file at that
# quality (how long it ever stops responding; some seconds at high).
if [ "${1:-}" = --long ]; then
  serve
  node tests/web/long_file_check.mjs "http://127.0.0.1:$port/" "$work/long" "$work/node_modules" "${2:-high}" 10
fi
