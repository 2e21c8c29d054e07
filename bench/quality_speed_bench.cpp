// Throughput of each quality setting, in samples per second on one core:
// through the public call (the fastest kernel this processor has), and for
// the high and max settings on each kernel path, on a music-like signal,
// noise, a quiet signal and, where given, a real recording.
//
// Usage: pelorin_quality_bench [--music FILE] [benchmark flags]
//   FILE: a recording libsndfile reads (where the benchmark was built with
//   it), of which the first minute is encoded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pelorin.h"
#include "quality/kernels.h"
#include "quality/quality_encoder.h"
#include "signals.h"
#if PELORIN_BENCH_HAVE_SNDFILE
#include "recordings.h"
#endif

namespace {

constexpr std::size_t kBlocks = 4096;  // about 2.6 s of audio at 44.1 kHz

struct Kernel {
    const char* name;
    pelorin::quality::KernelPath path;
};
constexpr Kernel kKernels[] = {
    {"avx2", pelorin::quality::KernelPath::kAvx2},
    {"sse2", pelorin::quality::KernelPath::kSse2},
    {"simd128", pelorin::quality::KernelPath::kSimd128},
    {"plain", pelorin::quality::KernelPath::kPlain},
};

void Encode(benchmark::State& state, const std::vector<std::int16_t>& samples, PelorinQuality quality,
            pelorin::quality::LaneKernel kernel) {
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
    PelorinQualityEncoder encoder;
    for (auto _ : state) {
        PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL);
        if (kernel == nullptr) {
            PelorinQualityEncoderBlocks(&encoder, samples.data(), blocks, frames.data(), PELORIN_KIND_FLAGS_00);
        } else {
            pelorin::quality::EncodeBlocks(encoder, samples.data(), blocks, frames.data(), {}, kernel);
        }
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    const auto count = static_cast<double>(state.iterations() * blocks * PELORIN_BLOCK_SAMPLES);
    state.counters["samples/s"] = benchmark::Counter(count, benchmark::Counter::kIsRate);
}

// The first minute of a recording as whole blocks, or nothing if it cannot be
// read.
std::vector<std::int16_t> ReadMusic(const char* path) {
#if PELORIN_BENCH_HAVE_SNDFILE
    std::vector<std::int16_t> samples;
    double seconds = 0.0;
    std::string error;
    if (!pelorin::bench::ReadMono(path, samples, seconds, error)) return {};
    const std::size_t minute = std::size_t{60} * 44100;
    const std::size_t count = samples.size() < minute ? samples.size() : minute;
    samples.resize(count / PELORIN_BLOCK_SAMPLES * PELORIN_BLOCK_SAMPLES);
    return samples;
#else
    (void)path;
    return {};
#endif
}

void Register(const std::string& signalName, const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return;
    const struct {
        const char* name;
        PelorinQuality quality;
    } qualities[] = {{"reference", PELORIN_QUALITY_REFERENCE},
                     {"high", PELORIN_QUALITY_HIGH},
                     {"high_shaped", PELORIN_QUALITY_HIGH | PELORIN_QUALITY_NOISE_SHAPING},
                     {"max", PELORIN_QUALITY_MAX},
                     {"max_shaped", PELORIN_QUALITY_MAX | PELORIN_QUALITY_NOISE_SHAPING}};
    for (const auto& q : qualities) {
        benchmark::RegisterBenchmark(("Quality/" + signalName + "/" + q.name).c_str(),
                                     [samples, q](benchmark::State& state) { Encode(state, samples, q.quality, nullptr); })
            ->Unit(benchmark::kMillisecond);
        if (q.quality == PELORIN_QUALITY_REFERENCE) continue;
        for (const Kernel& k : kKernels) {
            const pelorin::quality::LaneKernel kernel = pelorin::quality::KernelFor(k.path);
            if (kernel == nullptr) continue;
            benchmark::RegisterBenchmark(("Quality/" + signalName + "/" + q.name + "/" + k.name).c_str(),
                                         [samples, q, kernel](benchmark::State& state) {
                                             Encode(state, samples, q.quality, kernel);
                                         })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* music = nullptr;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--music") == 0 && i + 1 < argc) {
            music = argv[++i];
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (music != nullptr) {
        const std::vector<std::int16_t> samples = ReadMusic(music);
        if (samples.empty()) {
            std::fprintf(stderr, "pelorin_quality_bench: %s: cannot read the recording\n", music);
            return 1;
        }
        Register("music", samples);
    }
    Register("music_like", pelorin::bench::MusicLike(kBlocks * PELORIN_BLOCK_SAMPLES));
    Register("noise", pelorin::bench::Noise(kBlocks * PELORIN_BLOCK_SAMPLES));
    Register("quiet", pelorin::bench::Quiet(kBlocks * PELORIN_BLOCK_SAMPLES));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
