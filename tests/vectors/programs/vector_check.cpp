/*
 * Runs the encoders and the decoder again on what the manifest lists and compares the results with
 * the stored files. CheckVectors takes the vectors one at a time, then hands the same list to
 * CheckInBuffers, which sends those of one block kind through the many-block calls. Both report
 * through one check callback that does the counting, so the totals cover both passes. An
 * exception, such as that of an unreadable file, ends the run where it stands and counts as one
 * more failure.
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
    // Only the length both have is compared here. The item's index is divided by unit, so with
    // 16-byte frames a difference at byte 35 is reported as frame 2, counted from 0.
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] != want[i]) return std::string("differs from ") + unitName + " " + std::to_string(i / unit);
    }
    if (got.size() != want.size()) {
        return std::string("has ") + std::to_string(got.size() / unit) + " " + unitName + "s, the file " +
               std::to_string(want.size() / unit);
    }
    return "";
}

// The vectors of one kind (all of them, but the decoder's and the one of
// many kinds) through the calls that take many blocks: each alone, then two,
// three and four of them interleaved, each stream with its own mode and
// input, all with the kind of the first.
template <typename Check>
void CheckInBuffers(const std::string& directory, const std::vector<Vector>& manifest, const Check& check,
                    const int& failed) {
    // The two lists stay in step, so that &vectors[first] and &inputs[first] start matching runs
    // of streams.
    std::vector<Vector> vectors;
    std::vector<Samples> inputs;
    for (const Vector& vector : manifest) {
        if (vector.input.empty() || vector.kinds.size() != 1) continue;
        vectors.push_back(vector);
        inputs.push_back(ReadSamples(directory + "/" + vector.input));
    }
    for (std::size_t streams = 1; streams <= 4; ++streams) {
        // failed refers to the caller's counter, which check raises, so a change from this copy
        // means a fault in this round.
        const int failedBefore = failed;
        // Groups are always full: with nine vectors, pairs start at 0, 2, 4 and 6, and the ninth
        // runs only in the rounds of one and three.
        for (std::size_t first = 0; first + streams <= vectors.size(); first += streams) {
            const std::vector<Bytes> frames = EncodeInBuffers(&vectors[first], &inputs[first], streams);
            for (std::size_t k = 0; k < streams; ++k) {
                const Vector& vector = vectors[first + k];
                const std::string what = vector.frames + " (" + std::to_string(k + 1) + " of " +
                                         std::to_string(streams) + " streams in one call)";
                check(what,
                      Difference(frames[k], ReadBytes(directory + "/" + vector.frames), PELORIN_FRAME_BYTES, "frame"));
            }
        }
        std::printf("%zu stream%s a call      %s\n", streams, streams == 1 ? " " : "s",
                    failed == failedBefore ? "reproduced" : "FAILED");
    }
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
        const std::vector<Vector> manifest = ReadManifest(directory);
        for (const Vector& vector : manifest) {
            const int failedBefore = failed;
            const Bytes frames = ReadBytes(directory + "/" + vector.frames);
            const Samples decoded = ReadSamples(directory + "/" + vector.decoded);
            // A vector without an input also has no kinds to pick from, so only the decoder can be
            // checked on it.
            if (!vector.input.empty()) {
                const Samples input = ReadSamples(directory + "/" + vector.input);
                check(vector.frames + ": the process-wide encoder",
                      Difference(EncodeProcessWide(processWide, vector, input), frames, PELORIN_FRAME_BYTES, "frame"));
                check(vector.frames + ": a caller-owned encoder",
                      Difference(EncodeCallerOwned(vector, input), frames, PELORIN_FRAME_BYTES, "frame"));
            }
            PelorinDecodeStatus stoppedAt;
            // The decoder gets the stored frames, not those just encoded, so an encoder fault
            // cannot change its result.
            const Samples samples = DecodeStream(frames, stoppedAt);
            check(vector.decoded + ": the decoder", Difference(samples, decoded, PELORIN_BLOCK_SAMPLES, "block"));
            // Equal samples alone would not show a decoder that stopped for another reason than
            // the end frame.
            check(vector.frames + ": the decoder's last status",
                  stoppedAt == PELORIN_DECODE_END ? "" : std::string("is ") + PelorinDecodeStatusText(stoppedAt));
            std::printf("%-22s %s\n", vector.frames.c_str(), failed == failedBefore ? "reproduced" : "FAILED");
        }
        CheckInBuffers(directory, manifest, check, failed);
    } catch (const std::exception& error) {
        std::printf("FAILED: %s\n", error.what());
        ++failed;
    }
    std::printf("vectors: %d passed, %d failed\n", passed, failed);
    return failed;
}

}  // namespace pelorin::vectors
