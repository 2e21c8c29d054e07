#!/usr/bin/env bash
# The quality benchmark: the signal-to-noise ratio of each quality setting
# (reference, high, max) on real music, per file, with each setting's speed;
# then the speed benchmark of each setting and each kernel path (AVX2, SSE2,
# plain C++) on one core, on a recording and on generated signals; then the
# perceived quality of each setting with and without noise shaping, by the
# ear model of bench/ear, on the same music, two generated voices and
# generated noise. Installs the groups of
# packages it needs and two games' music in Ogg Vorbis; the music is not in
# scripts/packages/ because the test suite does not need it.
#
# Usage: bench/quality.sh [build-directory] [jobs]
#   (default build/bench-quality, and one file at a time per core; on a
#   shared machine give fewer)
set -euo pipefail
stage=bench-quality
source "$(dirname "$0")/../scripts/stage-common.sh"
build=${1:-build/bench-quality}
jobs=${2:-$jobs}

# The music: every track of Endgame: Singularity's soundtrack and of
# Drascula's (about two hours between them).
music_packages=(singularity-music drascula-music)
music_dirs=(/usr/share/games/singularity/music /usr/share/scummvm/drascula/audio)
bash scripts/setup.sh core test tools bench voice "${music_packages[@]}"

# The default build, without -march flags: the vector code is chosen at run time.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORIN_BUILD_TESTS=OFF -DPELORIN_BUILD_TOOLS=OFF \
  -DPELORIN_BUILD_EXAMPLES=OFF -DPELORIN_BUILD_BENCHMARKS=ON >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target pelorin_quality_snr pelorin_quality_bench pelorin_perceptual >"$build.build.log" 2>&1 ||
  { tail -40 "$build.build.log"; exit 1; }

files=()
for dir in "${music_dirs[@]}"; do
  while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$dir" -name '*.ogg' -print0 | sort -z)
done
echo "== Fidelity on ${#files[@]} files from ${music_packages[*]} (16-bit mono, channels averaged)"
echo "   (files run in parallel, $jobs at a time; the speeds in the table are per core with those cores busy)"
"$build/bench/pelorin_quality_snr" --jobs "$jobs" "${files[@]}"

echo
echo "== Speed on one core ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), each kernel path"
echo "   (music: the first minute of ${files[0]##*/})"
"$build/bench/pelorin_quality_bench" --music "${files[0]}" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true

echo
echo "== Perceived quality by the ear model (bench/ear), with and without noise shaping"
echo "   (grades 0 to -4; the music above, two voices by espeak-ng at 22.05 kHz, and generated noise)"
voices=$build/voices
mkdir -p "$voices"
espeak-ng -v en -s 150 -w "$voices/voice1.wav" \
  "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, and the shells she sells are surely sea shells. Peter Piper picked a peck of pickled peppers."
espeak-ng -v en-us+f3 -s 140 -w "$voices/voice2.wav" \
  "Welcome back, commander. Your base is under attack. Reinforcements will arrive in three minutes. Please stand by while we analyse the situation."
"$build/bench/pelorin_perceptual" --jobs "$jobs" --variables "${files[@]}" "$voices/voice1.wav" "$voices/voice2.wav"
