// The pipeline against the library it drives: ten minutes of a music-like
// 44.1 kHz 16-bit mono sound encoded on one thread at each quality, by the
// library alone from samples in memory (PelorinQualityEncoderBlocks, as
// pelorin_quality_bench measures each setting), and by the command's own
// pipeline from a WAV file to a frame file: reading and converting the sound,
// the encoder, the measure of what the frames decode to, writing the frames
// and their manifest, and the sync that makes them durable before they are
// put in place. The pipeline should keep at least 85% of the library's speed;
// the last lines print the ratio per quality, the median of the rounds. At
// reference the standard encoder's own whole-buffer call
// (PelorinEncoderBlocks, which the pipeline runs through
// PelorinEncoderBlocksInterleaved) is faster still, and is measured too.
//
// The machine may be shared: the rounds take turns, library then pipeline,
// so that a change of load weighs on both.
//
// Usage: pelorin_pipeline_bench [--seconds N] [--rounds R] [benchmark flags]
//   N: the length of the sound (default 600); R: rounds (default 3).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "pelorin.h"
#include "signals.h"

namespace {

constexpr int kRate = 44100;

struct Setting {
    const char* name;
    PelorinQuality quality;
    int iterations;  // max takes seconds a pass
};
constexpr Setting kSettings[] = {
    {"reference", PELORIN_QUALITY_REFERENCE, 5},
    {"high", PELORIN_QUALITY_HIGH, 3},
    {"max", PELORIN_QUALITY_MAX, 1},
};

void PutLittleEndian(std::FILE* file, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
}

// A 16-bit mono WAV of samples, as a recorder writes it.
void WriteWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::fputs("RIFF", file);
    PutLittleEndian(file, 36 + dataBytes, 4);
    std::fputs("WAVEfmt ", file);
    PutLittleEndian(file, 16, 4);
    PutLittleEndian(file, 1, 2);  // PCM
    PutLittleEndian(file, 1, 2);  // one channel
    PutLittleEndian(file, kRate, 4);
    PutLittleEndian(file, 2 * kRate, 4);
    PutLittleEndian(file, 2, 2);
    PutLittleEndian(file, 16, 2);
    std::fputs("data", file);
    PutLittleEndian(file, dataBytes, 4);
    for (const std::int16_t sample : samples) PutLittleEndian(file, static_cast<std::uint16_t>(sample), 2);
    std::fclose(file);
}

struct Sound {
    std::vector<std::int16_t> samples;  // whole blocks
    std::string folder;
    std::string wav;
};

Sound& TheSound() {
    static Sound sound;
    return sound;
}

void SetRate(benchmark::State& state, std::size_t samples) {
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(samples),
                           benchmark::Counter::kIsRate);
}

// The quality encoder's whole-buffer call at the setting.
void Library(benchmark::State& state, PelorinQuality quality) {
    const std::vector<std::int16_t>& samples = TheSound().samples;
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<std::uint8_t> frames((blocks + PELORIN_QUALITY_MAX_HELD_BLOCKS + 1) * PELORIN_FRAME_BYTES);
    for (auto _ : state) {
        PelorinQualityEncoder encoder;
        PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL);
        PelorinQualityEncoderBlocks(&encoder, samples.data(), blocks, frames.data(), PELORIN_KIND_FLAGS_00);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, samples.size());
}

// The standard encoder's whole-buffer call, the reference setting's fastest.
void StandardEncoder(benchmark::State& state) {
    const std::vector<std::int16_t>& samples = TheSound().samples;
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
    for (auto _ : state) {
        PelorinEncoder encoder;
        PelorinEncoderReset(&encoder);
        PelorinEncoderInit(&encoder, PELORIN_WEIGHTING_EQUAL);
        PelorinEncoderBlocks(&encoder, samples.data(), blocks, frames.data(), PELORIN_KIND_FLAGS_00);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, samples.size());
}

// `pelorin encode --quality Q -j 1 SOUND.wav -o SOUND.frames`, in this process.
void Pipeline(benchmark::State& state, const char* quality) {
    const Sound& sound = TheSound();
    const std::string output = sound.folder + "/sound.frames";
    std::vector<std::string> words = {"pelorin", "encode", "--quality", quality, "-j", "1", "--quiet",
                                      sound.wav, "-o", output};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    const pelorin::tool::ParsedCommandLine parsed =
        pelorin::tool::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    const auto& command = std::get<pelorin::tool::EncodeCommand>(parsed.command);
    for (auto _ : state) {
        if (pelorin::tool::RunEncode(command) != 0) state.SkipWithError("the encode failed");
    }
    SetRate(state, sound.samples.size());
}

// Collects each benchmark's samples per second, to print the ratios last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto found = run.counters.find("samples/s");
            if (found == run.counters.end()) continue;
            rates_[run.run_name.function_name].push_back(found->second.value);
            // The same samples over the processor time alone, which a busy
            // machine's waits for a core do not swell (nor the final sync's).
            const double seconds = run.real_accumulated_time;
            cpuRates_[run.run_name.function_name].push_back(found->second.value * seconds /
                                                            run.cpu_accumulated_time);
        }
    }
    // Each round's pipeline against the same round's library, the median of
    // those ratios: a round's two runs share the machine's load of the moment.
    void PrintRatios() {
        for (const Setting& setting : kSettings) {
            const std::string name = setting.name;
            PrintRatio(name, "Library/" + name, "Pipeline/" + name);
        }
        PrintRatio("reference against the standard encoder's PelorinEncoderBlocks", "StandardEncoder/reference",
                   "Pipeline/reference");
    }

private:
    void PrintRatio(const std::string& label, const std::string& library, const std::string& pipeline) {
        const std::vector<double>& alone = rates_[library];
        const std::vector<double>& through = rates_[pipeline];
        const std::size_t rounds = std::min(alone.size(), through.size());
        if (rounds == 0) return;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < rounds; ++i) ratios.push_back(through[i] / alone[i]);
        std::vector<double> cpuRatios;
        for (std::size_t i = 0; i < rounds; ++i) cpuRatios.push_back(cpuRates_[pipeline][i] / cpuRates_[library][i]);
        std::printf("%s: library %.2f M samples/s, pipeline %.2f M samples/s (medians); pipeline/library %.3fx "
                    "(median of %zu rounds, %.3f to %.3f); in processor time %.3fx (%.3f to %.3f)\n",
                    label.c_str(), Median(alone) / 1e6, Median(through) / 1e6, Median(ratios), rounds,
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    Median(cpuRatios), *std::min_element(cpuRatios.begin(), cpuRatios.end()),
                    *std::max_element(cpuRatios.begin(), cpuRatios.end()));
    }

    static double Median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    std::map<std::string, std::vector<double>> rates_;     // samples per second of wall time
    std::map<std::string, std::vector<double>> cpuRates_;  // and of processor time
};

}  // namespace

int main(int argc, char** argv) {
    int seconds = 600;
    int rounds = 3;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    Sound& sound = TheSound();
    const std::size_t blocks = static_cast<std::size_t>(seconds) * kRate / PELORIN_BLOCK_SAMPLES;
    sound.samples = pelorin::bench::MusicLike(blocks * PELORIN_BLOCK_SAMPLES);
    char folder[] = "/tmp/pelorin-pipeline-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("pelorin_pipeline_bench: mkdtemp");
        return 1;
    }
    sound.folder = folder;
    sound.wav = sound.folder + "/sound.wav";
    WriteWav(sound.wav, sound.samples);

    for (int round = 0; round < rounds; ++round) {
        for (const Setting& setting : kSettings) {
            const std::string name = setting.name;
            if (setting.quality == PELORIN_QUALITY_REFERENCE) {
                benchmark::RegisterBenchmark("StandardEncoder/reference", StandardEncoder)
                    ->Iterations(setting.iterations)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark(("Library/" + name).c_str(), Library, setting.quality)
                ->Iterations(setting.iterations)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Pipeline/" + name).c_str(), Pipeline, setting.name)
                ->Iterations(setting.iterations)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    for (const char* name : {"/sound.wav", "/sound.frames", "/sound.frames.json"}) {
        std::remove((sound.folder + name).c_str());
    }
    rmdir(folder);
    return 0;
}
