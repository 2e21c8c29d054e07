// Fidelity of each quality setting on real recordings: every file is decoded
// to 16-bit mono, encoded whole at each setting, decoded again, and the
// signal-to-noise ratio of the decoded samples against the input reported,
// with each setting's encoding speed on that file.
//
// Usage: pelorin_quality_snr [--jobs N] [--no-max] FILE...
//   --no-max: only reference and high, for quick trials of the high setting.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pelorin.h"
#include "parallel_files.h"
#include "recordings.h"

namespace {

// The order matters: a setting's position here is its index in Result's arrays, and main takes
// gains by fixed index, 1 minus 0 and 2 minus 1. Reference and high must stay in front, because
// --no-max measures just the first two entries.
constexpr PelorinQuality kQualities[] = {PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX};
constexpr int kQualityCount = 3;

struct Result {
    std::string file;
    // Set only once each requested setting has been encoded and decoded, so an early return from
    // Measure counts as a failure and its error text is printed.
    bool ok = false;
    std::string error;
    double seconds = 0.0;  // of audio
    // Indexed like kQualities, as is samplesPerSecond; entries for settings that were not run stay
    // zero.
    double snr[kQualityCount] = {};
    double samplesPerSecond[kQualityCount] = {};
};

Result Measure(const std::string& path, int qualityCount) {
    Result result;
    result.file = path;
    std::vector<std::int16_t> samples;
    std::size_t count = 0;
    if (!pelorin::bench::ReadBlocks(path, samples, count, result.seconds, result.error)) return result;
    // ReadBlocks has padded the samples to whole blocks, so this division drops nothing; count
    // still holds the length before padding.
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
    for (int q = 0; q < qualityCount; ++q) {
        // A new encoder for each setting keeps one setting's state out of the next, and starting
        // it before the clock leaves setup out of the timing.
        PelorinQualityEncoder encoder;
        PelorinQualityEncoderStart(&encoder, kQualities[q], PELORIN_WEIGHTING_EQUAL);
        const auto start = std::chrono::steady_clock::now();
        PelorinQualityEncoderBlocks(&encoder, samples.data(), blocks, frames.data(), PELORIN_KIND_FLAGS_00);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Passing count keeps the padding out of the ratio. A failed decode shows only in error,
        // which is still empty after a successful read, so it is tested before the ratio is used.
        result.snr[q] = pelorin::bench::DecodedSnr(samples, count, frames, result.error);
        if (!result.error.empty()) return result;
        result.samplesPerSecond[q] = static_cast<double>(count) / elapsed;
    }
    result.ok = true;
    return result;
}

}  // namespace

using pelorin::pipeline::NameOf;

int main(int argc, char** argv) {
    unsigned jobs = 1;
    int qualityCount = kQualityCount;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            // Text that is not a number reads as 0, and max raises that or a negative value to one
            // job.
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (std::strcmp(argv[i], "--no-max") == 0) {
            qualityCount = 2;
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: %s [--jobs N] [--no-max] FILE...\n", argv[0]);
        return 2;
    }
    const std::vector<Result> results = pelorin::bench::MeasureFiles<Result>(
        paths, jobs, [&](const std::string& path) { return Measure(path, qualityCount); });

    std::printf("| file | length | reference dB | high dB | max dB | high - reference | max - high | high Msamples/s | max Msamples/s |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    int files = 0;
    int highMet = 0;
    int maxMet = 0;
    // Infinity lets the first measured file's gain replace it.
    double worstHighGain = INFINITY;
    double worstMaxGain = INFINITY;
    double totalSeconds = 0.0;
    std::vector<double> highGains;
    std::vector<double> maxGains;
    int failures = 0;
    for (const Result& r : results) {
        if (!r.ok) {
            std::printf("| %s | could not be measured: %s |\n", NameOf(r.file).c_str(), r.error.c_str());
            ++failures;
            continue;
        }
        const double highGain = r.snr[1] - r.snr[0];
        const double maxGain = r.snr[2] - r.snr[1];
        // The length is cut to whole seconds before it is split, so 125.9 s prints as 2:05.
        std::printf("| %s | %d:%02d | %.2f | %.2f | %.2f | %+.2f | %+.2f | %.1f | %.2f |\n", NameOf(r.file).c_str(),
                    static_cast<int>(r.seconds) / 60, static_cast<int>(r.seconds) % 60, r.snr[0], r.snr[1], r.snr[2],
                    highGain, maxGain, r.samplesPerSecond[1] / 1e6, r.samplesPerSecond[2] / 1e6);
        ++files;
        highGains.push_back(highGain);
        maxGains.push_back(maxGain);
        // Exactly 3 dB meets the goal for high, while max must be strictly better than high, so a
        // tie does not count.
        highMet += highGain >= 3.0;
        maxMet += maxGain > 0.0;
        worstHighGain = std::min(worstHighGain, highGain);
        worstMaxGain = std::min(worstMaxGain, maxGain);
        totalSeconds += r.seconds;
    }
    std::printf("\n%d files, %.1f minutes of audio.\n", files, totalSeconds / 60.0);
    // Takes a copy, so sorting leaves the caller's list alone. Gains 2, 3, 5, 8 have middle 2 and
    // give (3 + 5) / 2 = 4; an empty list gives 0 before any indexing.
    auto median = [](std::vector<double> values) {
        if (values.empty()) return 0.0;
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    };
    std::printf("high >= reference + 3 dB: %d of %d files (smallest gain %+.2f dB, median %+.2f dB)\n", highMet, files,
                worstHighGain, median(highGains));
    if (qualityCount == kQualityCount) {
        std::printf("max > high: %d of %d files (smallest gain %+.2f dB, median %+.2f dB)\n", maxMet, files,
                    worstMaxGain, median(maxGains));
    }
    // Gains below the goals do not change the exit code; only files that could not be measured do.
    return failures == 0 ? 0 : 1;
}
