#!/usr/bin/env bash
# Builds the browser page into a static folder (default build/web): the
# library and web/glue compiled to WebAssembly with emscripten, and the page's
# HTML, CSS and modules beside it. Serve the folder with any web server, e.g.
#   (cd build/web && python3 -m http.server 8000)
# The first run fills emscripten's cache of system libraries (a minute or two).
# Usage: scripts/build-web.sh [OUTPUT-DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-build/web}
command -v emcc >/dev/null || { echo "build-web: emcc not found (bash scripts/setup.sh installs emscripten)"; exit 1; }

# emscripten keeps the system libraries it builds in a cache, which must be
# writable (Debian's is frozen in /usr/share): one under build/, shared by
# every output folder, filled on the first run.
export EM_CACHE="$root/build/emcache" EM_FROZEN_CACHE=""  # empty: not frozen
# A folder this script built before is built afresh, so that no file of an
# older page lingers; any other folder must not exist yet or be empty.
if [ -f "$out/service-worker.js" ]; then rm -rf "$out"
elif [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then echo "build-web: $out is not empty; name a new folder"; exit 1
fi
mkdir -p "$EM_CACHE" "$out"
# Its JavaScript optimiser needs Debian's acorn, which a Node.js other than
# Debian's own does not look for.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# The machine is shared: the cache's first fill builds on four cores.
export EMCC_CORES=${EMCC_CORES:-4}

# Every library source but the kernels written for another processor (x86
# vector code: SSE, AVX), left out by name; the quality encoder's kernels for
# WebAssembly's SIMD (*_simd128.cpp) are in, and the library chooses them.
# Every kernel gives the same frames.
# Of the pipeline (src/pipeline), the sources that need the standard library
# alone, and its sound reader, which needs libsndfile (reader below): each
# list is the file the CMake build reads. The table of encode settings
# (src/settings) reaches the page as the module it makes,
# web/encode-settings.js.
mapfile -t sources < <(find src -name '*.cpp' -not -path 'src/windows/*' -not -path 'src/pipeline/*' -not -path 'src/settings/*' \
  -not -iname '*sse*' -not -iname '*avx*' -not -iname '*neon*' | sort)
listed() { grep -v '^#' "$1/$2" | sed "s|^|$1/|"; }
mapfile -t pipeline_sources < <(listed src/pipeline/core standard_sources.txt)
version=$(sed -n 's/^project(pelorin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

exports=_malloc,_free,_PelorinVersion,_PelorinEncoderFin
exports+=,_PelorinWebSixteenBits,_PelorinWebChannel,_PelorinWebDecoderStart,_PelorinWebFree
exports+=,_PelorinWebStreamStart,_PelorinWebStreamPush,_PelorinWebStreamFinish,_PelorinWebStreamFrames
exports+=,_PelorinWebStreamFree,_PelorinWebSegmentCuts
exports+=,_PelorinWebDecodeRepeated,_PelorinWebAnalyse,_PelorinWebLowestBlocks
# The segment workers and a repeated section, through the glue.
exports+=,_PelorinWebEncodeSegment,_PelorinWebEncodeRepeat,_PelorinWebDecodeFrom,_PelorinWebSnr
exports+=,_PelorinWebSoundPath,_PelorinWebSoundRead,_PelorinWebSoundProblem,_PelorinWebSoundLossy,_PelorinWebSoundRate
exports+=,_PelorinWebSoundChannels,_PelorinWebSoundFrames,_PelorinWebSoundSamples,_PelorinWebSoundFree

# Sound files are read by the command's own reader over libsndfile, built
# for the browser from Debian's sources (scripts/build-web-libs.sh).
libs=$(bash scripts/build-web-libs.sh | tail -1)
objects=build/web-objects
rm -rf "$objects" && mkdir -p "$objects"

# The frames must be those of the native library: exact floating point, as
# the library is built everywhere (WebAssembly has no fused multiply-add, and
# contraction is off all the same), and the library's own warnings as errors.
# WebAssembly's SIMD (in every browser of the last years: Chrome 91, Firefox
# 89, Safari 16.4) lets the compiler vectorise plain loops (the decoder, the
# glue's report), and its saturating conversions spare every conversion of a
# double to an integer a range check in code. Its bulk memory operations
# (Chrome 75, Firefox 79, Safari 15) make memcpy and memset single
# instructions, where a loop in code would move the sound's megabytes.
flags=(-std=c++20 -O2 -msimd128 -mnontrapping-fptoint -mbulk-memory -fno-fast-math -ffp-contract=off -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion
  -include web/glue/libcxx_compat.h -Iinclude -Isrc "-DPELORIN_VERSION_STRING=\"$version\"")
# The reader reports a file's problems as exceptions, which only its own
# files are compiled to catch: the encoder's loops keep their plain calls.
mapfile -t reader < <(listed src/pipeline/sound reader_sources.txt)
reader+=(web/glue/sound_reader.cpp)
compile() {
  local file=$1; shift
  emcc "${flags[@]}" "$@" -c "$file" -o "$objects/${file//\//_}.o"
}
running=0
for file in "${sources[@]}" ${pipeline_sources[@]+"${pipeline_sources[@]}"} web/glue/pelorin_web.cpp "${reader[@]}"; do
  case " ${reader[*]} " in
    *" $file "*) compile "$file" -fexceptions "-I$libs/include" & ;;
    *) compile "$file" & ;;
  esac
  running=$((running + 1))
  if [ "$running" -ge "$EMCC_CORES" ]; then wait -n || exit 1; running=$((running - 1)); fi
done
for _ in $(seq "$running"); do wait -n || exit 1; done
emcc -O2 -mbulk-memory -fexceptions "$objects"/*.o "$libs/lib/libsndfile.a" "$libs/lib/libFLAC.a" "$libs/lib/libvorbisenc.a" \
  "$libs/lib/libvorbis.a" "$libs/lib/libopus.a" "$libs/lib/libogg.a" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=loadPelorin -sENVIRONMENT=worker \
  -sALLOW_MEMORY_GROWTH=1 "-sEXPORTED_FUNCTIONS=$exports" -sEXPORTED_RUNTIME_METHODS=UTF8ToString,FS \
  -o "$out/pelorin-wasm.js"

# The page itself: everything under web/ but the C++ glue and the package
# file that tells Node.js (for the modules' tests) that these are ES modules.
(cd web && find . -type f -not -path './glue/*' -not -name package.json -print0) | while IFS= read -r -d '' file; do
  mkdir -p "$out/$(dirname "$file")"
  cp "web/$file" "$out/$file"
done
# The offline copy stores every file of the folder.
files=$(cd "$out" && find . -type f -not -name service-worker.js | sort | sed "s|^\./||; s|.*|'&'|" | paste -sd, -)
sed -i "s|^const pageFiles = \['./'\];|const pageFiles = ['./', $files];|" "$out/service-worker.js"
grep -q "'app.js'" "$out/service-worker.js" || { echo "build-web: could not list the page's files for offline use"; exit 1; }
echo "build-web: the page is in $out (serve it with: cd $out && python3 -m http.server)"
