// How long one of max's segments (16,384 blocks, about ten seconds at
// 44.1 kHz) takes in WebAssembly on each kernel path the module has, and
// high the same, on the music-like signal of the benchmarks: the page's
// encoding in a segment worker, without the page. Each path's frames are
// checked against the plain kernel's. Built and run in Node.js by
// bench/wasm_segment_speed.sh; the best of ROUNDS for each.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pelorin.h"
#include "quality/kernels.h"
#include "quality/quality_encoder.h"
#include "signals.h"

namespace {

constexpr std::size_t kBlocks = PELORIN_QUALITY_SEGMENT_BLOCKS;

struct Timed {
    double milliseconds;
    std::vector<std::uint8_t> frames;
};

Timed Encode(PelorinQuality quality, const std::vector<std::int16_t>& samples, pelorin::quality::LaneKernel kernel,
             int rounds) {
    Timed best{1e300, std::vector<std::uint8_t>(kBlocks * PELORIN_FRAME_BYTES)};
    for (int round = 0; round < rounds; ++round) {
        PelorinQualityEncoder encoder;
        PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL);
        const auto start = std::chrono::steady_clock::now();
        pelorin::quality::EncodeBlocks(encoder, samples.data(), kBlocks, best.frames.data(), {}, kernel);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best.milliseconds) best.milliseconds = took.count();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    using pelorin::quality::KernelPath;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::vector<std::int16_t> samples = pelorin::bench::MusicLike(kBlocks * PELORIN_BLOCK_SAMPLES);
    const struct {
        const char* name;
        KernelPath path;
    } paths[] = {{"plain", KernelPath::kPlain}, {"simd128", KernelPath::kSimd128}};
    for (PelorinQuality quality : {PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        const char* setting = quality == PELORIN_QUALITY_HIGH ? "high" : "max";
        const Timed plain = Encode(quality, samples, pelorin::quality::KernelFor(KernelPath::kPlain), rounds);
        for (const auto& path : paths) {
            const pelorin::quality::LaneKernel kernel = pelorin::quality::KernelFor(path.path);
            if (kernel == nullptr) continue;
            const Timed timed = path.path == KernelPath::kPlain ? plain : Encode(quality, samples, kernel, rounds);
            std::printf("%s, %zu blocks, %s kernel: %.0f ms%s\n", setting, kBlocks, path.name, timed.milliseconds,
                        timed.frames == plain.frames ? "" : " (FRAMES DIFFER FROM THE PLAIN KERNEL'S)");
            if (timed.frames != plain.frames) return 1;
        }
    }
    return 0;
}
