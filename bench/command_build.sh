# Sourced by the command's benchmarks once they have set root: builds this
# checkout's pelorin command in the default build (build/release) and sets
# pelorin to it.
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" --target pelorin >/dev/null
pelorin=$root/build/release/tools/pelorin
