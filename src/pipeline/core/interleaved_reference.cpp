#include "pipeline/core/interleaved_reference.h"

#include <algorithm>

namespace pelorin::pipeline {
namespace {

constexpr std::size_t kMostStreams = 4;  // what one PelorinEncoderBlocksInterleaved call takes

// The first block from start at which any stream's kind differs from its kind at start.
std::size_t RunEnd(std::span<const InterleavedStream> group, std::size_t start, std::size_t blockCount) {
    std::size_t end = start + 1;
    while (end < blockCount && std::all_of(group.begin(), group.end(), [&](const InterleavedStream& stream) {
               return stream.kinds[end] == stream.kinds[start];
           })) {
        ++end;
    }
    return end;
}

// Blocks start to end of the streams of group, which keep one kind each
// over them: one call for each kind among them.
void EncodeRun(std::span<const InterleavedStream> group, std::size_t start, std::size_t end) {
    bool done[kMostStreams] = {};
    for (std::size_t first = 0; first < group.size(); ++first) {
        if (done[first]) continue;
        const BlockKind kind = group[first].kinds[start];
        PelorinEncoder* encoders[kMostStreams];
        const std::int16_t* samples[kMostStreams];
        std::uint8_t* frames[kMostStreams];
        std::size_t count = 0;
        for (std::size_t k = first; k < group.size(); ++k) {
            if (done[k] || group[k].kinds[start] != kind) continue;
            done[k] = true;
            encoders[count] = group[k].encoder;
            samples[count] = group[k].samples + start * PELORIN_BLOCK_SAMPLES;
            frames[count] = group[k].frames + start * PELORIN_FRAME_BYTES;
            ++count;
        }
        PelorinEncoderBlocksInterleaved(encoders, count, samples, end - start, frames, kind);
    }
}

}  // namespace

void EncodeInterleavedReference(std::span<const InterleavedStream> streams, std::size_t blockCount) {
    for (std::size_t first = 0; first < streams.size(); first += kMostStreams) {
        const std::span<const InterleavedStream> group =
            streams.subspan(first, std::min(kMostStreams, streams.size() - first));
        for (std::size_t start = 0; start < blockCount;) {
            const std::size_t end = RunEnd(group, start, blockCount);
            EncodeRun(group, start, end);
            start = end;
        }
    }
}

}  // namespace pelorin::pipeline
