// Throughput of each quality setting, in samples per second on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "pelorin.h"
#include "signals.h"

namespace {

constexpr std::size_t kBlocks = 4096;  // about 2.6 s of audio at 44.1 kHz

template <std::vector<std::int16_t> (*Signal)(std::size_t)>
void EncodeAtQuality(benchmark::State& state) {
    const auto quality = static_cast<PelorinQuality>(state.range(0));
    const std::vector<std::int16_t> samples = Signal(kBlocks * PELORIN_BLOCK_SAMPLES);
    std::vector<uint8_t> frames(kBlocks * PELORIN_FRAME_BYTES);
    PelorinQualityEncoder encoder;
    for (auto _ : state) {
        PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL);
        PelorinQualityEncoderBlocks(&encoder, samples.data(), kBlocks, frames.data(), PELORIN_KIND_FLAGS_00);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    const auto blocks = static_cast<double>(state.iterations() * kBlocks);
    state.counters["samples/s"] = benchmark::Counter(blocks * PELORIN_BLOCK_SAMPLES, benchmark::Counter::kIsRate);
}

void Qualities(benchmark::internal::Benchmark* b) {
    b->ArgName("quality");
    b->Arg(PELORIN_QUALITY_REFERENCE)->Arg(PELORIN_QUALITY_HIGH)->Arg(PELORIN_QUALITY_MAX);
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(EncodeAtQuality<pelorin::bench::MusicLike>)->Name("Quality/music_like")->Apply(Qualities);
BENCHMARK(EncodeAtQuality<pelorin::bench::Noise>)->Name("Quality/noise")->Apply(Qualities);
BENCHMARK(EncodeAtQuality<pelorin::bench::Quiet>)->Name("Quality/quiet")->Apply(Qualities);
