// Throughput of the standard encoder on three kinds of signal, and of
// several streams encoded in one call.
#include <benchmark/benchmark.h>

#include <vector>

#include "pelorin.h"
#include "signals.h"

namespace {

// Each benchmark body builds its input before the timed loop, encodes the same kBlocks blocks of a
// stream in every pass, and turns the iteration count into rates afterwards. An Init call opens
// each pass, so its cost is counted with the encoding. The bodies differ in how they reach the
// encoder: a whole buffer in one call, several streams in one call, or a call per block with no
// encoder argument.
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
        // Nothing here reads the frames, so these two calls make the buffer count as used and its
        // writes as observed; without them the compiler could drop work.
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    // Read after the loop, when the iteration count is final; kIsRate then divides by the measured
    // time, so 10 passes count as 40,960 frames.
    const auto blocks = static_cast<double>(state.iterations() * kBlocks);
    state.counters["frames/s"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(blocks * PELORIN_BLOCK_SAMPLES, benchmark::Counter::kIsRate);
}

// Several independent streams in one call: samples/s counts every stream's
// samples, so that per stream is this divided by the stream count.
void EncodeInterleaved(benchmark::State& state) {
    const auto streamCount = static_cast<std::size_t>(state.range(0));
    std::vector<std::vector<std::int16_t>> samples;
    std::vector<std::vector<uint8_t>> frames(streamCount, std::vector<uint8_t>(kBlocks * PELORIN_FRAME_BYTES));
    // Sized once and never grown, because encoderPointers keeps addresses of its elements.
    std::vector<PelorinEncoder> encoders(streamCount);
    std::vector<PelorinEncoder*> encoderPointers;
    std::vector<const std::int16_t*> samplePointers;
    std::vector<uint8_t*> framePointers;
    for (std::size_t k = 0; k < streamCount; ++k) {
        // Each stream its own stretch of the music, so that the streams' blocks differ.
        samples.push_back(pelorin::bench::MusicLike((k + 1) * kBlocks * PELORIN_BLOCK_SAMPLES));
        // Keeps only the last kBlocks blocks: stream 2 generates 12,288 and keeps those from 8,192
        // on.
        samples[k].erase(samples[k].begin(), samples[k].end() - kBlocks * PELORIN_BLOCK_SAMPLES);
        PelorinEncoderReset(&encoders[k]);
        encoderPointers.push_back(&encoders[k]);
        // Taken after the erase, and still valid when a later push_back regrows the outer vector,
        // since moving an inner vector keeps its heap buffer.
        samplePointers.push_back(samples[k].data());
        framePointers.push_back(frames[k].data());
    }
    for (auto _ : state) {
        for (PelorinEncoder& encoder : encoders) PelorinEncoderInit(&encoder, PELORIN_WEIGHTING_EQUAL);
        PelorinEncoderBlocksInterleaved(encoderPointers.data(), streamCount, samplePointers.data(), kBlocks,
                                        framePointers.data(), PELORIN_KIND_FLAGS_00);
        benchmark::DoNotOptimize(framePointers.data());
        benchmark::ClobberMemory();
    }
    const auto samplesEncoded = static_cast<double>(state.iterations() * kBlocks * PELORIN_BLOCK_SAMPLES * streamCount);
    state.counters["samples/s"] = benchmark::Counter(samplesEncoded, benchmark::Counter::kIsRate);
    // With 4 streams, 400 million samples/s in total is 100 million per stream.
    state.counters["per_stream"] =
        benchmark::Counter(samplesEncoded / static_cast<double>(streamCount), benchmark::Counter::kIsRate);
}

// The process-wide entry point, one block a call, as a host drives it.
void EncodeThroughEntryPoint(benchmark::State& state) {
    const std::vector<std::int16_t> samples = pelorin::bench::MusicLike(kBlocks * PELORIN_BLOCK_SAMPLES);
    // One frame's buffer, overwritten by every call, so DoNotOptimize has to follow each call.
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
// Runs once each for 1, 2, 3 and 4 streams, the value that state.range(0) returns.
BENCHMARK(EncodeInterleaved)->Name("Interleaved/music_like/streams")->DenseRange(1, 4);
BENCHMARK(EncodeThroughEntryPoint)->Name("Pelorin/music_like");

BENCHMARK_MAIN();
