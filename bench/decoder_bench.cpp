// Throughput of the decoder on the standard encoder's frames: whole buffers
// through PelorinDecodeFrames, and one frame a call as a player drives it.
#include <benchmark/benchmark.h>

#include <vector>

#include "pelorin.h"
#include "signals.h"

namespace {

constexpr std::size_t kBlocks = 4096;  // about 2.6 s of audio at 44.1 kHz

template <std::vector<std::int16_t> (*Signal)(std::size_t)>
std::vector<std::uint8_t> FramesOf() {
    const std::vector<std::int16_t> samples = Signal(kBlocks * PELORIN_BLOCK_SAMPLES);
    std::vector<std::uint8_t> frames(kBlocks * PELORIN_FRAME_BYTES);
    PelorinEncoder encoder;
    PelorinEncoderReset(&encoder);
    PelorinEncoderInit(&encoder, PELORIN_WEIGHTING_EQUAL);
    PelorinEncoderBlocks(&encoder, samples.data(), kBlocks, frames.data(), PELORIN_KIND_FLAGS_00);
    return frames;
}

// The worst case for the decoder's clamp, which is a branch predicted not
// taken: frames that no encoder writes, random codes at shifts 0 to 3 with
// random predictors, whose outputs sit at or beyond a rail about half the
// time. (The standard encoder's frames, even of full-scale squares, almost
// never reach a rail.)
std::vector<std::uint8_t> ClampingFrames() {
    std::vector<std::uint8_t> frames(kBlocks * PELORIN_FRAME_BYTES);
    std::uint64_t state = 1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        frames[i] = static_cast<std::uint8_t>(state >> 56);
    }
    for (std::size_t block = 0; block < kBlocks; ++block) {
        std::uint8_t* frame = frames.data() + block * PELORIN_FRAME_BYTES;
        frame[0] = static_cast<std::uint8_t>((frame[0] % 5) << 4 | (frame[1] & 3));
        frame[1] = 0;
    }
    return frames;
}

void CountSamples(benchmark::State& state) {
    const auto samples = static_cast<double>(state.iterations() * kBlocks * PELORIN_BLOCK_SAMPLES);
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

template <std::vector<std::uint8_t> (*Frames)()>
void DecodeBuffer(benchmark::State& state) {
    const std::vector<std::uint8_t> frames = Frames();
    std::vector<std::int16_t> samples(kBlocks * PELORIN_BLOCK_SAMPLES);
    PelorinDecoder decoder;
    for (auto _ : state) {
        PelorinDecoderReset(&decoder);
        std::size_t blocks = 0;
        PelorinDecodeFrames(&decoder, frames.data(), kBlocks, samples.data(), &blocks);
        if (blocks != kBlocks) state.SkipWithError("the decoder stopped early");
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}

void DecodeFrameByFrame(benchmark::State& state) {
    const std::vector<std::uint8_t> frames = FramesOf<pelorin::bench::MusicLike>();
    std::int16_t block[PELORIN_BLOCK_SAMPLES];
    PelorinDecoder decoder;
    for (auto _ : state) {
        PelorinDecoderReset(&decoder);
        for (std::size_t n = 0; n < kBlocks; ++n) {
            PelorinDecodeFrame(&decoder, frames.data() + n * PELORIN_FRAME_BYTES, block, nullptr);
            benchmark::DoNotOptimize(block);
        }
    }
    CountSamples(state);
}

}  // namespace

BENCHMARK(DecodeBuffer<FramesOf<pelorin::bench::Noise>>)->Name("Decode/noise");
BENCHMARK(DecodeBuffer<FramesOf<pelorin::bench::Quiet>>)->Name("Decode/quiet");
BENCHMARK(DecodeBuffer<FramesOf<pelorin::bench::MusicLike>>)->Name("Decode/music_like");
BENCHMARK(DecodeBuffer<ClampingFrames>)->Name("Decode/clamping_frames");
BENCHMARK(DecodeFrameByFrame)->Name("DecodeFrame/music_like");

BENCHMARK_MAIN();
