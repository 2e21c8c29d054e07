#!/usr/bin/env bash
# The seam benchmark: how the four blocks after the start of a repeated
# section decode on the first pass and after the player's jump back from the
# section's end, without and with the section's re-entry, at each quality.
# Sounds: a synthetic chord loop, a voice spoken by espeak-ng, and sections of
# three music tracks (the packages of bench/quality.sh).
#
# Usage: bench/seam.sh [build-directory]   (default build/bench-seam)
set -euo pipefail
stage=bench-seam
source "$(dirname "$0")/../scripts/stage-common.sh"
build=${1:-build/bench-seam}

bash scripts/setup.sh core test tools voice singularity-music drascula-music
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORIN_BUILD_TESTS=OFF -DPELORIN_BUILD_TOOLS=OFF \
  -DPELORIN_BUILD_EXAMPLES=OFF -DPELORIN_BUILD_BENCHMARKS=ON >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target pelorin_seam_bench >"$build.build.log" 2>&1 || { tail -40 "$build.build.log"; exit 1; }

voice="$build/voice.wav"
espeak-ng -w "$voice" "A player that repeats a section jumps back to its first block and keeps its history. \
The voice should go on as if nothing had happened, however many times it comes round."
"$build/bench/pelorin_seam_bench" "$voice" \
  "/usr/share/games/singularity/music/A New Journey.ogg" \
  "/usr/share/games/singularity/music/Aberrations.ogg" \
  /usr/share/scummvm/drascula/audio/track10.ogg
