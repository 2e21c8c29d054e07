# Sourced by the programs that run the library in Node.js rather than in the
# page (tests/web/quality_tests.sh and the bench/wasm_*_speed.sh benchmarks): compiles
# the library's sources as scripts/build-web.sh compiles them for the page,
# with its flags (exact floating point, WebAssembly's SIMD and saturating
# conversions), into a folder of objects kept between runs.
#   wasm_bench NAME [ROUNDS]: builds bench/NAME.cpp with the library into
#   build/NAME (its dashes for underscores) and runs it in Node.js.
#   wasm_objects FOLDER [SOURCE...]: the library and the sources named
#   (tests, benchmarks, GoogleTest: compiled with the tests' warnings and
#   the include folders they need), each compiled again only when it or a
#   header is newer than its object.
# Sets wasm_flags, which the program's link takes too (a program that starts
# threads adds -pthread before it compiles).
export EM_CACHE="$root/build/emcache" EM_FROZEN_CACHE=""  # as scripts/build-web.sh
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
wasm_gtest=/usr/src/googletest/googletest
wasm_flags=(-std=c++20 -O2 -msimd128 -mnontrapping-fptoint -fno-fast-math -ffp-contract=off
  -include web/glue/libcxx_compat.h -Iinclude -Isrc)

wasm_bench() {
  local name=$1 out="build/${1//_/-}"
  wasm_objects "$out/objects" "bench/$name.cpp"
  em++ "${wasm_flags[@]}" "$out/objects"/*.o -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -o "$out/$name.js"
  node --no-experimental-fetch "$out/$name.js" "${2:-5}"
}

wasm_objects() {
  local objects=$1
  shift
  mkdir -p "$objects"
  local library version
  mapfile -t library < <(find src -name '*.cpp' -not -path 'src/windows/*' -not -path 'src/pipeline/*' \
    -not -path 'src/settings/*' -not -iname '*sse*' -not -iname '*avx*' -not -iname '*neon*' | sort)
  version=$(sed -n 's/^project(pelorin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  # The warnings of the CMake build: the library's strict ones, the tests' plain.
  local warnings=(-Wall -Wextra -Wpedantic -Werror)
  local strict=("${warnings[@]}" -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion
    "-DPELORIN_VERSION_STRING=\"$version\"")
  local running=0 file
  for file in "${library[@]}" "$@"; do
    case $file in
      "$wasm_gtest"/*) wasm_compile "$objects" "$file" "-I$wasm_gtest/include" "-I$wasm_gtest" & ;;
      src/*) wasm_compile "$objects" "$file" "${strict[@]}" & ;;
      *) wasm_compile "$objects" "$file" "${warnings[@]}" -isystem "$wasm_gtest/include" -Itests -Ibench & ;;
    esac
    running=$((running + 1))
    if [ "$running" -ge "${EMCC_CORES:-4}" ]; then wait -n || return 1; running=$((running - 1)); fi
  done
  for _ in $(seq "$running"); do wait -n || return 1; done
}

wasm_compile() {  # wasm_compile FOLDER SOURCE FLAGS...
  local object="$1/${2//\//_}.o" file=$2
  shift 2
  if [ -f "$object" ] &&
    [ -z "$(find "$file" src include tests/quality tests/encoder tests/support bench -newer "$object" -name '*.[ch]*' -print -quit)" ]; then
    return 0
  fi
  em++ "${wasm_flags[@]}" "$@" -c "$file" -o "$object"
}
