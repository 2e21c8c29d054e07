// The max setting on real recordings: per file, its signal-to-noise ratio
// and speed in one serial pass without cuts, and the same file cut into
// segments as PelorinQualityEncodeSegment (and max's every serial pass) cuts
// a long stream (encoded one after another here, so that the speed is per
// core), with the SNR the cuts cost.
//
// Usage: pelorin_max_bench [--jobs N] [--serial-only] [--digest] [--segment BLOCKS] [--lead BLOCKS] FILE...
// --digest adds a column with a digest of the serial pass's frames, so that
// two builds can be shown to write the same frames on every file.
// --segment and --lead try other cuts than the library's constants, through
// the same lead-in as the library's segments (a fresh encoder run over the
// lead-in and the segment, the lead-in's frames dropped).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "parallel_files.h"
#include "recordings.h"
#include "pelorin.h"

namespace {

struct Cut {
    bool serialOnly = false;
    bool digest = false;
    std::size_t segment = PELORIN_QUALITY_SEGMENT_BLOCKS;
    std::size_t lead = PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS;
    bool library() const {
        return segment == PELORIN_QUALITY_SEGMENT_BLOCKS && lead == PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS;
    }
};

struct Result {
    std::string file;
    std::string error;
    double seconds = 0.0;
    double serialSnr = 0.0;
    double serialSpeed = 0.0;  // samples per second
    std::uint64_t serialDigest = 0;
    double segmentedSnr = 0.0;
    double segmentedSpeed = 0.0;
};

// A max stream without the library's cuts: a re-entry, even one never
// reached, stops them, since segments know nothing of one.
void StartUncut(PelorinQualityEncoder& encoder) {
    PelorinQualityEncoderStart(&encoder, PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL);
    PelorinQualityEncoderSetReentry(&encoder, SIZE_MAX, 0, 0);
}

// One segment with its lead-in, for cuts other than the library's.
void EncodeCutSegment(const std::int16_t* samples, std::size_t lead, std::size_t count, std::uint8_t* frames) {
    static thread_local PelorinQualityEncoder encoder;
    StartUncut(encoder);
    std::vector<std::uint8_t> all((lead + count) * PELORIN_FRAME_BYTES);
    PelorinQualityEncoderBlocks(&encoder, samples - lead * PELORIN_BLOCK_SAMPLES, lead + count, all.data(),
                                PELORIN_KIND_FLAGS_00);
    std::memcpy(frames, all.data() + lead * PELORIN_FRAME_BYTES, count * PELORIN_FRAME_BYTES);
}

// FNV-1a over every byte, as the tests' golden digests.
std::uint64_t FramesDigest(const std::vector<std::uint8_t>& frames) {
    std::uint64_t hash = 14695981039346656037u;
    for (std::uint8_t byte : frames) hash = (hash ^ byte) * 1099511628211u;
    return hash;
}

Result Measure(const std::string& path, const Cut& cut) {
    Result result;
    result.file = path;
    std::vector<std::int16_t> samples;
    std::size_t count = 0;
    if (!pelorin::bench::ReadBlocks(path, samples, count, result.seconds, result.error)) return result;
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);

    static thread_local PelorinQualityEncoder encoder;
    StartUncut(encoder);
    auto start = std::chrono::steady_clock::now();
    PelorinQualityEncoderBlocks(&encoder, samples.data(), blocks, frames.data(), PELORIN_KIND_FLAGS_00);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.serialSnr = pelorin::bench::DecodedSnr(samples, count, frames, result.error);
    result.serialSpeed = static_cast<double>(count) / elapsed;
    result.serialDigest = FramesDigest(frames);

    if (cut.serialOnly) return result;
    start = std::chrono::steady_clock::now();
    for (std::size_t first = 0; first < blocks; first += cut.segment) {
        const std::size_t lead = std::min(cut.lead, first);
        const std::size_t length = std::min(cut.segment, blocks - first);
        const std::int16_t* at = samples.data() + first * PELORIN_BLOCK_SAMPLES;
        std::uint8_t* out = frames.data() + first * PELORIN_FRAME_BYTES;
        if (cut.library()) {
            PelorinQualityEncodeSegment(PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL, at, lead, length, nullptr, out);
        } else {
            EncodeCutSegment(at, lead, length, out);
        }
    }
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.segmentedSnr = pelorin::bench::DecodedSnr(samples, count, frames, result.error);
    result.segmentedSpeed = static_cast<double>(count) / elapsed;
    return result;
}

}  // namespace

using pelorin::pipeline::NameOf;

int main(int argc, char** argv) {
    unsigned jobs = 1;
    Cut cut;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--jobs") == 0 && hasValue) {
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (std::strcmp(argv[i], "--segment") == 0 && hasValue) {
            cut.segment = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        } else if (std::strcmp(argv[i], "--serial-only") == 0) {
            cut.serialOnly = true;
        } else if (std::strcmp(argv[i], "--digest") == 0) {
            cut.digest = true;
        } else if (std::strcmp(argv[i], "--lead") == 0 && hasValue) {
            cut.lead = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: %s [--jobs N] [--serial-only] [--digest] [--segment BLOCKS] [--lead BLOCKS] FILE...\n",
                     argv[0]);
        return 2;
    }
    const std::vector<Result> results =
        pelorin::bench::MeasureFiles<Result>(paths, jobs, [&](const std::string& path) { return Measure(path, cut); });

    std::printf("segments of %zu blocks, lead-in %zu blocks\n", cut.segment, cut.lead);
    std::printf("| file | length | max dB | max Msamples/s | segmented dB | loss dB |%s\n|---|---:|---:|---:|---:|---:|%s\n",
                cut.digest ? " frames digest |" : "", cut.digest ? "---|" : "");
    double slowest = INFINITY;
    double fastest = 0.0;
    double worstLoss = -INFINITY;
    double signalSeconds = 0.0;
    double lossSeconds = 0.0;
    int failures = 0;
    for (const Result& r : results) {
        if (!r.error.empty()) {
            std::printf("| %s | could not be measured: %s |\n", NameOf(r.file).c_str(), r.error.c_str());
            ++failures;
            continue;
        }
        const double loss = r.serialSnr - r.segmentedSnr;
        std::printf("| %s | %d:%02d | %.3f | %.2f |", NameOf(r.file).c_str(), static_cast<int>(r.seconds) / 60,
                    static_cast<int>(r.seconds) % 60, r.serialSnr, r.serialSpeed / 1e6);
        if (cut.serialOnly) {
            std::printf(" | |");
        } else {
            std::printf(" %.3f | %.4f |", r.segmentedSnr, loss);
        }
        if (cut.digest) std::printf(" %016llx |", static_cast<unsigned long long>(r.serialDigest));
        std::printf("\n");
        slowest = std::min(slowest, r.serialSpeed);
        fastest = std::max(fastest, r.serialSpeed);
        worstLoss = std::max(worstLoss, loss);
        signalSeconds += r.seconds;
        lossSeconds += loss * r.seconds;
    }
    std::printf("\nmax speed %.2f to %.2f Msamples/s per core", slowest / 1e6, fastest / 1e6);
    if (!cut.serialOnly) {
        std::printf("; segment loss at most %.4f dB, %.4f dB on average (weighted by length)", worstLoss,
                    lossSeconds / signalSeconds);
    }
    std::printf("\n");
    return failures == 0 ? 0 : 1;
}
