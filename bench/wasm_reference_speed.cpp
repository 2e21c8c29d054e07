// How fast the standard encoder (reference) runs in WebAssembly: a minute of
// the music-like signal at 44.1 kHz through PelorinEncoderBlocks, the path
// the page's reference takes (the overlapped analysis and the paired
// quantiser on WebAssembly's SIMD where the module has it). Built and run in
// Node.js by bench/wasm_reference_speed.sh; the best of ROUNDS, in millions
// of samples a second.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pelorin.h"
#include "signals.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::size_t blocks = 60 * 44100 / PELORIN_BLOCK_SAMPLES;
    const std::vector<std::int16_t> samples = pelorin::bench::MusicLike(blocks * PELORIN_BLOCK_SAMPLES);
    std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        PelorinEncoder encoder;
        PelorinEncoderReset(&encoder);
        const auto start = std::chrono::steady_clock::now();
        PelorinEncoderBlocks(&encoder, samples.data(), blocks, frames.data(), PELORIN_KIND_FLAGS_00);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    std::printf("reference, %zu blocks: %.1f ms, %.0f M samples/s\n", blocks, best,
                static_cast<double>(samples.size()) / best / 1000);
}
