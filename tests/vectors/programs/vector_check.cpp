/*
 * Replays each vector of the manifest and counts the results that match its files. A vector with
 * an input is encoded twice, by the process-wide and by a caller-owned encoder, and both results
 * are held against the same stored frames. The decoder is fed those stored frames, not the ones
 * just encoded, so an encoder that differs does not make the decoder's checks fail too.
 */
#include "vector_check.h"

#include <cstdio>
#include <exception>

namespace pelorin::vectors {
namespace {

// "equal", or where the two first differ: frame or sample index and length.
template <typename Item>
std::string Difference(const std::vector<Item>& got, const std::vector<Item>& want, std::size_t unit,
                       const char* unitName) {
    // The common part is compared before the lengths, so a changed item is named even when the
    // sizes differ too. With a unit of 10, item 25 is reported as frame 2.
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] != want[i]) return std::string("differs from ") + unitName + " " + std::to_string(i / unit);
    }
    if (got.size() != want.size()) {
        return std::string("has ") + std::to_string(got.size() / unit) + " " + unitName + "s, the file " +
               std::to_string(want.size() / unit);
    }
    return "";
}

}  // namespace

int CheckVectors(const std::string& directory, const ProcessWideEncoder& processWide) {
    int passed = 0, failed = 0;
    const auto check = [&](const std::string& what, const std::string& difference) {
        if (difference.empty()) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAILED: %s %s\n", what.c_str(), difference.c_str());
        }
    };
    try {
        for (const Vector& vector : ReadManifest(directory)) {
            const int failedBefore = failed;
            const Bytes frames = ReadBytes(directory + "/" + vector.frames);
            const Samples decoded = ReadSamples(directory + "/" + vector.decoded);
            if (!vector.input.empty()) {
                const Samples input = ReadSamples(directory + "/" + vector.input);
                check(vector.frames + ": the process-wide encoder",
                      Difference(EncodeProcessWide(processWide, vector, input), frames, PELORIN_FRAME_BYTES, "frame"));
                check(vector.frames + ": a caller-owned encoder",
                      Difference(EncodeCallerOwned(vector, input), frames, PELORIN_FRAME_BYTES, "frame"));
            }
            PelorinDecodeStatus stoppedAt;
            const Samples samples = DecodeStream(frames, stoppedAt);
            check(vector.decoded + ": the decoder", Difference(samples, decoded, PELORIN_BLOCK_SAMPLES, "block"));
            // Matching samples alone do not show why decoding stopped, so the status is a check of
            // its own.
            check(vector.frames + ": the decoder's last status",
                  stoppedAt == PELORIN_DECODE_END ? "" : std::string("is ") + PelorinDecodeStatusText(stoppedAt));
            std::printf("%-22s %s\n", vector.frames.c_str(), failed == failedBefore ? "reproduced" : "FAILED");
        }
    } catch (const std::exception& error) {
        // An exception ends the loop: the vectors after it go unchecked, and it counts as one
        // failure.
        std::printf("FAILED: %s\n", error.what());
        ++failed;
    }
    std::printf("vectors: %d passed, %d failed\n", passed, failed);
    return failed;
}

}  // namespace pelorin::vectors
