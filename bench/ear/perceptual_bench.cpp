// The perceived quality of each quality setting, with and without noise
// shaping, by the ear model of ear_model.h: every file is read as 16-bit
// mono, encoded whole at each setting, decoded, and the decoded sound judged
// against the input, with the plain SNR and each setting's speed beside it.
// Generated noise (white, and noise under a steep low-pass, as dense
// recordings are) is judged too, where shaping should cost nothing.
//
// Usage: pelorin_perceptual [--jobs N] [--noise SECONDS] [--seconds N] [--variables] FILE...
//   --noise: the length of each generated noise (0: none; default 20)
//   --seconds: only the first N seconds of each file (default: all)
//   --variables: then every output variable of the model, per file and
//     setting, and the noise-to-mask ratio of each octave
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ear_model.h"
#include "pelorin.h"
#include "../parallel_files.h"
#include "../recordings.h"

namespace {

struct Setting {
    const char* name;
    PelorinQuality quality;
};
// The order is a contract: main picks entries by literal index (1 and 2 for high plain and shaped,
// 3 and 4 for max) and its table header names them in this order. An entry inserted or moved here
// changes what those columns and gains compare.
constexpr Setting kSettings[] = {
    {"reference", PELORIN_QUALITY_REFERENCE},
    {"high", PELORIN_QUALITY_HIGH},
    {"high shaped", PELORIN_QUALITY_HIGH | PELORIN_QUALITY_NOISE_SHAPING},
    {"max", PELORIN_QUALITY_MAX},
    {"max shaped", PELORIN_QUALITY_MAX | PELORIN_QUALITY_NOISE_SHAPING},
};
// Sizes the arrays in Result and bounds every loop over kSettings, so it has to change together
// with the table.
constexpr int kSettingCount = 5;

// One row of the report. The arrays run parallel to kSettings; they are complete only when ok is
// true, otherwise error says why and the printers leave the numbers alone.
struct Result {
    std::string name;
    bool ok = false;
    std::string error;
    double seconds = 0.0;
    pelorin::ear::Judgement judged[kSettingCount];
    double snr[kSettingCount] = {};
    double samplesPerSecond[kSettingCount] = {};
};

// Runs every setting over the same samples. The vector may be longer than count, since it is
// filled up to whole blocks: all of it is encoded, but the length, speed, SNR and judgement go by
// count.
Result MeasureSamples(const std::string& name, std::vector<std::int16_t> samples, std::size_t count, double rate) {
    Result result;
    result.name = name;
    result.seconds = static_cast<double>(count) / rate;
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
    std::vector<std::int16_t> decoded(samples.size());
    for (int s = 0; s < kSettingCount; ++s) {
        // A fresh encoder for each setting, so that no state carries over from the one before.
        // Starting it stays outside the timed span.
        PelorinQualityEncoder encoder;
        PelorinQualityEncoderStart(&encoder, kSettings[s].quality, PELORIN_WEIGHTING_EQUAL);
        const auto start = std::chrono::steady_clock::now();
        PelorinQualityEncoderBlocks(&encoder, samples.data(), blocks, frames.data(), PELORIN_KIND_FLAGS_00);
        // This is wall time around the encoding alone, so other work running on the machine at the
        // same moment lowers the speed reported.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.samplesPerSecond[s] = static_cast<double>(count) / elapsed;
        result.snr[s] = pelorin::bench::DecodedSnr(samples, count, frames, result.error);
        // Leaving here keeps ok false, so one failed setting drops the whole file from the tables,
        // even if earlier settings were measured.
        if (!result.error.empty()) return result;
        // DecodedSnr hands back only a figure, while the ear model needs the sound itself, so the
        // frames are decoded here into a buffer that each setting overwrites.
        PelorinDecoder decoder;
        PelorinDecoderReset(&decoder);
        std::size_t decodedBlocks = 0;
        PelorinDecodeFrames(&decoder, frames.data(), blocks, decoded.data(), &decodedBlocks);
        result.judged[s] = pelorin::ear::Judge(samples.data(), decoded.data(), count, rate);
    }
    result.ok = true;
    return result;
}

// Written by main while it reads the arguments, before any measuring starts, and only read after
// that. Zero or less means the whole file.
double firstSeconds = 0.0;  // --seconds

// What the grade is made of, per file and setting: the model's output variables.
void PrintVariables(const std::vector<Result>& results) {
    std::printf(
        "\n| file | setting | total NMR dB | disturbed frames | noise loudness | ADB | max detection | "
        "modulation difference | windowed | bandwidth Hz, original | coded | distortion index | grade |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Result& r : results) {
        if (!r.ok) continue;
        for (int s = 0; s < kSettingCount; ++s) {
            const pelorin::ear::Judgement& j = r.judged[s];
            std::printf("| %s | %s | %.2f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.0f | %.0f | %.3f | %.3f |\n",
                        r.name.c_str(), kSettings[s].name, j.totalNmrDb, j.relativeDisturbedFrames, j.noiseLoudness,
                        j.averageDistortedBlock, j.maxDetectionProbability, j.modulationDifference,
                        j.windowedModulationDifference, j.bandwidthOriginalHz, j.bandwidthCodedHz, j.distortionIndex,
                        j.grade);
        }
    }
}

// Where the noise is heard: the noise-to-mask ratio of each octave, per file and setting.
void PrintOctaves(const std::vector<Result>& results) {
    // The seven octave columns are fixed text, while the loop below prints as many values as
    // octaveNmrDb holds, so the two must agree.
    std::printf("\n| file | setting | NMR dB: under 250 Hz | 250-500 | 500-1k | 1-2k | 2-4k | 4-8k | over 8k |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Result& r : results) {
        if (!r.ok) continue;
        for (int s = 0; s < kSettingCount; ++s) {
            std::printf("| %s | %s |", r.name.c_str(), kSettings[s].name);
            for (double nmr : r.judged[s].octaveNmrDb) std::printf(" %.2f |", nmr);
            std::printf("\n");
        }
    }
}

Result MeasureFile(const std::string& path) {
    std::vector<std::int16_t> samples;
    std::size_t count = 0;
    double seconds = 0.0;
    std::string error;
    if (!pelorin::bench::ReadBlocks(path, samples, count, seconds, error)) {
        Result failed;
        failed.name = pelorin::pipeline::NameOf(path);
        failed.error = error;
        return failed;
    }
    // The rate is recovered from length and duration; rounding removes the division's error. For
    // example, 441000 samples in 10 seconds give 44100.
    const double rate = std::round(static_cast<double>(count) / seconds);
    if (firstSeconds > 0.0 && count > firstSeconds * rate) {
        count = static_cast<std::size_t>(firstSeconds * rate);
        // Encoding works in whole blocks, so the cut rounds up: if a block were 10 samples, a
        // count of 95 would keep 100. The few samples past count are still encoded but not judged.
        samples.resize((count + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES * PELORIN_BLOCK_SAMPLES);
    }
    return MeasureSamples(pelorin::pipeline::NameOf(path), std::move(samples), count, rate);
}

// Noise at 44.1 kHz: white, or through a one-pole low-pass at about 1 kHz.
Result MeasureNoise(bool lowPassed, double seconds) {
    const double rate = 44100.0;
    // Rounded down to whole blocks, so here count equals the vector's size and nothing needs
    // filling up.
    const auto count = static_cast<std::size_t>(seconds * rate) / PELORIN_BLOCK_SAMPLES * PELORIN_BLOCK_SAMPLES;
    // Fixed seeds, different for the two noises, so that repeated runs of one build measure the
    // same samples.
    std::mt19937 random(lowPassed ? 2 : 1);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::int16_t> samples(count);
    double state = 0.0;
    for (std::int16_t& sample : samples) {
        const double white = normal(random);
        // The low-passed input gain is 0.14 * 7 = 0.98, which settles at a spread of 0.98 / sqrt(1
        // - 0.86^2), about 1.9 times the white noise's. Without the 7 the filter would leave it
        // far quieter.
        state = lowPassed ? 0.86 * state + 0.14 * white * 7.0 : white;
        // At a spread of 3000, or about 5800 low-passed, the clamp is rarely reached; it keeps a
        // stray peak from wrapping round in 16 bits. The limits are long to match what lround
        // returns.
        sample = static_cast<std::int16_t>(std::clamp(std::lround(state * 3000.0), -32768L, 32767L));
    }
    return MeasureSamples(lowPassed ? "noise, low-passed (generated)" : "white noise (generated)", std::move(samples),
                          count, rate);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned jobs = 1;
    double noiseSeconds = 20.0;
    bool variables = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so the lower bound turns that, zero and
            // negative values into one job.
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            firstSeconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--variables") == 0) {
            variables = true;
        } else if (std::strcmp(argv[i], "--noise") == 0 && i + 1 < argc) {
            noiseSeconds = std::atof(argv[++i]);
        } else {
            // Whatever matches no option is taken as a file, and so is an option that lacks its
            // value at the end of the line.
            paths.emplace_back(argv[i]);
        }
    }
    const std::size_t fileCount = paths.size();
    if (noiseSeconds > 0.0) {
        // An empty path marks a noise to generate. Both go after the files, so that an index of
        // fileCount or more identifies them later.
        paths.emplace_back("");  // the two generated noises
        paths.emplace_back("");
    }
    std::vector<std::size_t> order(paths.size());
    std::vector<Result> results = pelorin::bench::MeasureFiles<Result>(paths, jobs, [&](const std::string& path) {
        if (!path.empty()) return MeasureFile(path);
        // The two empty paths are alike, so a counter tells them apart: the first call to arrive
        // sees 0 and makes white noise, the second sees 1 and makes the low-passed. It is atomic
        // because calls may come from several jobs.
        static std::atomic<int> noise{0};
        return MeasureNoise(noise++ == 1, noiseSeconds);
    });

    std::printf(
        "| file | length | reference | high | high shaped | max | max shaped | shaped - max | max SNR dB | "
        "max shaped SNR dB | max NMR dB | max shaped NMR dB | high, high shaped, max, max shaped Msamples/s |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    // The minima start at infinity so that the first file measured replaces them; they are printed
    // only if there was one.
    double gainSum = 0.0, worstGain = INFINITY, highGainSum = 0.0, worstHighGain = INFINITY;
    double slowestMax = INFINITY, slowestHigh = INFINITY;
    int measured = 0, failures = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        if (!r.ok) {
            std::printf("| %s | could not be measured: %s |\n", r.name.c_str(), r.error.c_str());
            ++failures;
            continue;
        }
        // Positive when shaping raised the grade: -0.5 shaped against -0.8 plain prints as +0.300.
        const double gain = r.judged[4].grade - r.judged[3].grade;
        std::printf(
            "| %s | %d:%02d | %.3f | %.3f | %.3f | %.3f | %.3f | %+.3f | %.2f | %.2f | %.2f | %.2f | "
            "%.1f, %.1f, %.2f, %.2f |\n",
            r.name.c_str(), static_cast<int>(r.seconds) / 60, static_cast<int>(r.seconds) % 60, r.judged[0].grade,
            r.judged[1].grade, r.judged[2].grade, r.judged[3].grade, r.judged[4].grade, gain, r.snr[3], r.snr[4],
            r.judged[3].totalNmrDb, r.judged[4].totalNmrDb, r.samplesPerSecond[1] / 1e6, r.samplesPerSecond[2] / 1e6,
            r.samplesPerSecond[3] / 1e6, r.samplesPerSecond[4] / 1e6);
        if (i >= fileCount) continue;  // the generated noise is not in the averages
        ++measured;
        gainSum += gain;
        worstGain = std::min(worstGain, gain);
        const double highGain = r.judged[2].grade - r.judged[1].grade;
        highGainSum += highGain;
        worstHighGain = std::min(worstHighGain, highGain);
        // Shaped speed over plain speed within one file, so files of different speeds compare
        // fairly; 0.80 means shaping runs at four fifths of the plain speed. The smallest ratio is
        // kept.
        slowestMax = std::min(slowestMax, r.samplesPerSecond[4] / r.samplesPerSecond[3]);
        slowestHigh = std::min(slowestHigh, r.samplesPerSecond[2] / r.samplesPerSecond[1]);
    }
    if (measured > 0) {
        std::printf(
            "\n%d files: max shaped - max: mean %+.3f, smallest %+.3f; high shaped - high: mean %+.3f, "
            "smallest %+.3f\n",
            measured, gainSum / measured, worstGain, highGainSum / measured, worstHighGain);
        std::printf("speed shaped / plain, slowest file: max %.2f, high %.2f\n", slowestMax, slowestHigh);
    }
    if (variables) {
        PrintVariables(results);
        PrintOctaves(results);
    }
    // A single failed row, file or noise, makes the exit status 1, though the other rows are still
    // printed.
    return failures == 0 ? 0 : 1;
}
