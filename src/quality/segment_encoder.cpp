// One segment of a long stream, for hosts that encode the segments of one
// stream on several threads. The segment's own encoder first runs over the
// lead-in, the blocks before the segment, as if they were the start of the
// same stream, and drops their frames: its search then meets the segment in
// nearly the state a serial pass would have reached there.
#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "max_search.h"
#include "quality_encoder.h"
#include "quality_state.h"

namespace pelorin::quality {
namespace {

// The frames of lead-in blocks are written here and dropped.
constexpr std::size_t kScratchFrames = kMaxHeldBlocks + 1;

// Flushes the held frames, keeping those from index lead on: frame produced
// is the first one held.
void FlushSegment(QualityState& state, std::size_t produced, std::size_t lead, std::size_t fed,
                  std::uint8_t* frames) {
    if (produced >= lead) {
        FlushBlocks(state, frames + (produced - lead) * PELORIN_FRAME_BYTES);
        return;
    }
    // Some held frames belong to the lead-in. The segment's are staged with
    // the caller's bytes, which a kind outside 0 to 4 leaves in place.
    std::uint8_t scratch[kScratchFrames * PELORIN_FRAME_BYTES];
    const std::size_t firstKept = lead - produced;
    const std::size_t kept = fed > lead ? fed - lead : 0;
    if (kept > 0) std::memcpy(scratch + firstKept * PELORIN_FRAME_BYTES, frames, kept * PELORIN_FRAME_BYTES);
    FlushBlocks(state, scratch);
    if (kept > 0) std::memcpy(frames, scratch + firstKept * PELORIN_FRAME_BYTES, kept * PELORIN_FRAME_BYTES);
}

}  // namespace

void EncodeSegment(QualityState& state, const std::int16_t* samples, std::size_t lead, std::size_t blockCount,
                   const BlockKind* kinds, std::uint8_t* frames, LaneKernel kernel) {
    const std::int16_t* stream = samples - lead * PELORIN_BLOCK_SAMPLES;
    const std::size_t total = lead + blockCount;
    std::uint8_t scratch[kScratchFrames * PELORIN_FRAME_BYTES];
    std::size_t fed = 0;       // blocks searched, lead-in first
    std::size_t produced = 0;  // frames decided, lead-in first
    while (fed < total) {
        // Each call gives frames of one kind only: all dropped, or all kept.
        // Frame i belongs to block i, so while fed < lead every frame is the
        // lead-in's; after that, blocks go one at a time until the decided
        // frames reach the segment, then all at once.
        std::size_t count;
        BlockKinds chunkKinds;
        std::uint8_t* out = scratch;
        if (fed < lead) {
            count = std::min(lead - fed, kScratchFrames);
        } else {
            chunkKinds.each = kinds != nullptr ? kinds + (fed - lead) : nullptr;
            if (produced >= lead) {
                count = total - fed;
                out = frames + (produced - lead) * PELORIN_FRAME_BYTES;
            } else {
                count = 1;
            }
        }
        produced += WriteBlocks(state, stream + fed * PELORIN_BLOCK_SAMPLES, count, chunkKinds, out, kernel);
        fed += count;
    }
    FlushSegment(state, produced, lead, fed, frames);
}

}  // namespace pelorin::quality

extern "C" int PelorinQualityEncodeSegment(PelorinQuality quality, WeightingMode mode, const int16_t* samples,
                                           size_t leadBlocks, size_t blockCount, const BlockKind* kinds,
                                           uint8_t* frames) {
    PelorinQualityEncoder encoder;
    if (PelorinQualityEncoderStart(&encoder, quality, mode) != 0) return -1;
    pelorin::quality::EncodeSegment(pelorin::quality::StateOf(encoder), samples, leadBlocks, blockCount, kinds,
                                    frames, pelorin::quality::FastestKernel());
    return 0;
}
