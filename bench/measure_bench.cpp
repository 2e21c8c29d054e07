// The measure the pipeline takes of every encode (EncodeMeasure: the frames
// decoded as they are written and compared with the samples), on each kernel
// this processor runs: one minute of a music-like 44.1 kHz sound encoded at
// reference once, then measured in the command's chunks of 65536 samples.
// Frames decoded per second; the pipeline's cost over the library is mostly
// this at reference and high (docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "measure/measure_kernel.h"
#include "pelorin.h"
#include "pipeline/core/encode_measure.h"
#include "signals.h"

namespace {

constexpr std::size_t kChunkSamples = 65536;

struct Encoded {
    std::vector<std::int16_t> samples;
    std::vector<std::uint8_t> frames;
};

const Encoded& TheSound() {
    static const Encoded sound = [] {
        Encoded made;
        const std::size_t blocks = 60 * 44100 / PELORIN_BLOCK_SAMPLES;
        made.samples = pelorin::bench::MusicLike(blocks * PELORIN_BLOCK_SAMPLES);
        made.frames.resize(blocks * PELORIN_FRAME_BYTES);
        PelorinEncoder encoder;
        PelorinEncoderReset(&encoder);
        PelorinEncoderInit(&encoder, PELORIN_WEIGHTING_EQUAL);
        PelorinEncoderBlocks(&encoder, made.samples.data(), blocks, made.frames.data(), PELORIN_KIND_FLAGS_00);
        return made;
    }();
    return sound;
}

void Measure(benchmark::State& state, pelorin::measure::MeasurePath path) {
    const pelorin::measure::MeasureKernel* kernel = pelorin::measure::MeasureKernelFor(path);
    if (kernel == nullptr) {
        state.SkipWithError("this processor lacks the kernel");
        return;
    }
    const Encoded& sound = TheSound();
    const std::size_t chunkBytes = kChunkSamples / PELORIN_BLOCK_SAMPLES * PELORIN_FRAME_BYTES;
    for (auto _ : state) {
        pelorin::pipeline::EncodeMeasure measure(*kernel);
        for (std::size_t at = 0; at < sound.frames.size(); at += chunkBytes) {
            const std::size_t bytes = std::min(chunkBytes, sound.frames.size() - at);
            measure.Encoded(std::span(sound.samples)
                                .subspan(at / PELORIN_FRAME_BYTES * PELORIN_BLOCK_SAMPLES,
                                         bytes / PELORIN_FRAME_BYTES * PELORIN_BLOCK_SAMPLES));
            measure.Frames(std::span(sound.frames).subspan(at, bytes));
        }
        benchmark::DoNotOptimize(measure.SnrDb());
    }
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(sound.frames.size() / PELORIN_FRAME_BYTES),
        benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Measure, plain, pelorin::measure::MeasurePath::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, sse2, pelorin::measure::MeasurePath::kSse2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
