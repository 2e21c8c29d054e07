#!/usr/bin/env bash
# Builds libsndfile for the browser page with emscripten, so that the page
# reads WAV, AIFF, W64 and FLAC with the very library the command reads them
# with: the same samples, the same checks of a header against its file. The
# sources are Debian's (apt-get source, through a private list of source
# packages, so the machine's own apt settings stay as they are), with
# Debian's patches applied; libsndfile links FLAC, Vorbis and Opus together,
# so libogg, flac, libvorbis and opus are built too. Everything lands in
# build/web-libs (sources, builds, and the static libraries and headers under
# prefix/), built once and kept until this script changes.
# Usage: scripts/build-web-libs.sh   (prints the prefix on its last line)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
libs=$root/build/web-libs
prefix=$libs/prefix
# Source package and the CMake options that leave out its programs, tests
# and documentation; in the order they depend on one another.
packages=(libogg flac libvorbis opus libsndfile)
declare -A options=(
  [libogg]="-DINSTALL_DOCS=OFF"
  [flac]="-DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF -DENABLE_MULTITHREADING=OFF"
  [libvorbis]=""
  [opus]="-DOPUS_STACK_PROTECTOR=OFF -DOPUS_FORTIFY_SOURCE=OFF -DOPUS_BUILD_PROGRAMS=OFF -DOPUS_BUILD_TESTING=OFF"
  [libsndfile]="-DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF -DENABLE_CPACK=OFF -DBUILD_REGTEST=OFF"
)
# CMake's check_type_size misreads the sizes in emscripten's objects; these
# are WebAssembly's (32-bit pointers and long), under both packages' names.
sizes=(-DINT16_SIZE=2 -DUINT16_SIZE=2 -DU_INT16_SIZE=2 -DINT32_SIZE=4 -DUINT32_SIZE=4 -DU_INT32_SIZE=4
  -DINT64_SIZE=8 -DSHORT_SIZE=2 -DINT_SIZE=4 -DLONG_SIZE=4 -DLONG_LONG_SIZE=8
  -DSIZEOF_INT64_T=8 -DSIZEOF_LONG=4 -DSIZEOF_LONG_LONG=8 -DSIZEOF_SSIZE_T=4 -DSIZEOF_WCHAR_T=4)
stamp=$prefix/versions.txt

mkdir -p "$libs/apt/lists/partial" "$libs/src"
# A private list of source packages: the machine's own Debian archives (its
# enabled entries signed by Debian's archive key, or by the default keyring),
# read for sources instead of binaries, so the mirror is whichever the
# machine already uses.
parts=$libs/apt/sources.list.d
rm -rf "$parts" && mkdir -p "$parts"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ ! -f "$list" ] || sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list"
done >"$parts/machine.list"
for sources in /etc/apt/sources.list.d/*.sources; do
  [ ! -f "$sources" ] || awk 'BEGIN { RS = ""; ORS = "\n\n" }
    /(^|\n)Types:[^\n]*deb/ && (!/Signed-By:/ || /debian-archive-keyring/) && !/Enabled:[[:space:]]*no/ {
      sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$sources"
done >"$parts/machine.sources"
[ -s "$parts/machine.list" ] || [ -s "$parts/machine.sources" ] || { echo "build-web-libs: this machine lists no Debian archive to take sources from" >&2; exit 1; }
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$parts"
  -o "Dir::State::Lists=$libs/apt/lists" -o "Dir::Cache=$libs/apt/cache" -o APT::Sandbox::User=root)

# A build made by this very script, whose versions file names every
# package, is kept as it is; remove build/web-libs to fetch Debian's newest.
recipe="recipe $(sha256sum "$0" | cut -c1-16)"
if [ -f "$stamp" ] && [ "$(head -1 "$stamp")" = "$recipe" ] &&
  [ "$(tail -n +2 "$stamp" | cut -d' ' -f1 | paste -sd' ')" = "${packages[*]}" ]; then
  echo "$prefix"; exit 0
fi
echo "build-web-libs: fetching Debian's sources of ${packages[*]}" >&2
mkdir -p "$libs/apt/cache/archives/partial"
apt-get "${apt_options[@]}" -qq update >&2
rm -rf "$prefix" && mkdir -p "$prefix" && echo "$recipe" >"$stamp"
export EM_CACHE="$root/build/emcache" EM_FROZEN_CACHE=""
# emscripten's JavaScript optimiser needs Debian's acorn (see build-web.sh).
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
jobs=${WEB_LIBS_JOBS:-6}
for package in "${packages[@]}"; do
  rm -rf "${libs:?}/src/$package" && mkdir -p "$libs/src/$package"
  (cd "$libs/src/$package" && apt-get "${apt_options[@]}" -qq source "$package" >&2)
  source_dir=$(find "$libs/src/$package" -mindepth 1 -maxdepth 1 -type d | head -1)
  version=$(cd "$libs/src/$package" && ls ./*.dsc | sed 's|^\./[^_]*_||; s|\.dsc$||')
  echo "build-web-libs: building $package $version" >&2
  # opus 1.3.1's release leaves out a file its CMake build includes, which
  # only picks a default build type (named here all the same).
  [ "$package" != opus ] || [ -e "$source_dir/opus_buildtype.cmake" ] || : >"$source_dir/opus_buildtype.cmake"
  # shellcheck disable=SC2086
  emcmake cmake -S "$source_dir" -B "$libs/build/$package" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "${sizes[@]}" ${options[$package]} >"$libs/build-$package.log" 2>&1 ||
    { tail -30 "$libs/build-$package.log" >&2; exit 1; }
  cmake --build "$libs/build/$package" -j "$jobs" --target install >>"$libs/build-$package.log" 2>&1 ||
    { tail -30 "$libs/build-$package.log" >&2; exit 1; }
  echo "$package $version" >>"$stamp"
done
echo "$prefix"
