// Throughput of the standard encoder on three kinds of signal.
#include <benchmark/benchmark.h>

#include <vector>

#include "pelorin.h"
#include "signals.h"

namespace {

constexpr std::size_t kBlocks = 4096;  // about 2.6 s of audio at 44.1 kHz

template <std::vector<std::int16_t> (*Signal)(std::size_t)>
void EncodeSignal(benchmark::State& state) {
    const std::vector<std::int16_t> samples = Signal(kBlocks * PELORIN_BLOCK_SAMPLES);
    std::vector<uint8_t> frames(kBlocks * PELORIN_FRAME_BYTES);
    PelorinEncoder encoder;
    PelorinEncoderReset(&encoder);
    for (auto _ : state) {
        PelorinEncoderInit(&encoder, PELORIN_WEIGHTING_EQUAL);
        PelorinEncoderBlocks(&encoder, samples.data(), kBlocks, frames.data(), PELORIN_KIND_FLAGS_00);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    const auto blocks = static_cast<double>(state.iterations() * kBlocks);
    state.counters["frames/s"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(blocks * PELORIN_BLOCK_SAMPLES, benchmark::Counter::kIsRate);
}

// The process-wide entry point, one block a call, as a host drives it.
void EncodeThroughEntryPoint(benchmark::State& state) {
    const std::vector<std::int16_t> samples = pelorin::bench::MusicLike(kBlocks * PELORIN_BLOCK_SAMPLES);
    alignas(2) uint16_t frame[8];
    for (auto _ : state) {
        PelorinInit(PELORIN_WEIGHTING_EQUAL);
        for (std::size_t block = 0; block < kBlocks; ++block) {
            Pelorin(samples.data() + block * PELORIN_BLOCK_SAMPLES, frame, PELORIN_KIND_FLAGS_00);
            benchmark::DoNotOptimize(frame);
        }
    }
    const auto blocks = static_cast<double>(state.iterations() * kBlocks);
    state.counters["samples/s"] = benchmark::Counter(blocks * PELORIN_BLOCK_SAMPLES, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(EncodeSignal<pelorin::bench::Noise>)->Name("Encode/noise");
BENCHMARK(EncodeSignal<pelorin::bench::Quiet>)->Name("Encode/quiet");
BENCHMARK(EncodeSignal<pelorin::bench::MusicLike>)->Name("Encode/music_like");
BENCHMARK(EncodeThroughEntryPoint)->Name("Pelorin/music_like");

BENCHMARK_MAIN();
