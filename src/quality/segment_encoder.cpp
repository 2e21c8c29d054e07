// Segments of a long stream. A host may encode the segments of one stream on
// several threads: the segment's own encoder first runs over the lead-in,
// the blocks before the segment, as if they were the start of the same
// stream, and drops their frames, so that its search meets the segment in
// nearly the state a serial pass would have reached there. MAX's serial pass
// makes the same cuts (SerialSegments), so the two write the same frames.
#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "max_search.h"
#include "quality_encoder.h"
#include "quality_state.h"
#include "serial_segments.h"
#include "waiting_frames.h"

namespace pelorin::quality {
namespace {

// A segment starts: the segment before ends as its own encoder would, with a
// flush, whose frames wait to come out a block at a time; then the search
// starts afresh, as the segment's own encoder does, and runs over the
// lead-in, whose decisions are all dropped (some of them are still held
// when the segment's first block comes).
void BeginSegment(QualityState& state, LaneKernel kernel) {
    MaxLookahead& search = state.max;
    FlushMaxWaiting(search, state.waiting, state.history);
    ResumeMax(search, {0, 0});
    StartShaping(state.shaping, state.shaping.on, state.shaping.gentle);
    search.dropping = static_cast<int>(kLeadBlocks);
    SearchMax(state, state.cuts.leadIn, kLeadBlocks, {}, nullptr, kernel);
    state.cuts.nextStart += kSegmentBlocks;
}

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

void StartCuts(SerialSegments& cuts, std::size_t lead) {
    cuts.on = true;
    cuts.nextStart = lead + kSegmentBlocks;
}

bool NearCut(const QualityState& state, std::size_t blockCount) {
    if (state.quality != PELORIN_QUALITY_MAX || !state.cuts.on) return false;
    return state.waiting.count > 0 || state.blocksGiven + blockCount > state.cuts.nextStart - kLeadBlocks;
}

std::size_t WriteAcrossCuts(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                            std::uint8_t* frames, LaneKernel kernel) {
    SerialSegments& cuts = state.cuts;
    std::size_t given = 0;
    std::size_t written = 0;
    while (given < blockCount) {
        // A segment starts with its first block, not when the blocks before
        // it end: a stream that ends there is the segment before's alone.
        if (state.blocksGiven == cuts.nextStart) BeginSegment(state, kernel);
        const std::uint64_t leadStart = cuts.nextStart - kLeadBlocks;
        const std::int16_t* block = samples + given * PELORIN_BLOCK_SAMPLES;
        std::size_t count = 1;
        if (state.waiting.count > 0) {
            SearchBehindWaiting(state, block, kinds.From(given), kernel);
        } else {
            // Up to the lead-in's start, or through to the segment's.
            const std::uint64_t stop = state.blocksGiven < leadStart ? leadStart : cuts.nextStart;
            count = static_cast<std::size_t>(std::min<std::uint64_t>(blockCount - given, stop - state.blocksGiven));
            written += SearchMax(state, block, count, kinds.From(given), frames + written * PELORIN_FRAME_BYTES, kernel);
        }
        if (state.blocksGiven >= leadStart) {
            std::memcpy(cuts.leadIn + (state.blocksGiven - leadStart) * PELORIN_BLOCK_SAMPLES, block,
                        count * PELORIN_BLOCK_SAMPLES * sizeof(std::int16_t));
        }
        given += count;
        state.blocksGiven += count;
        written += WriteWaiting(state.waiting, frames + written * PELORIN_FRAME_BYTES, given - written);
    }
    return written;
}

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
    // The next segment starts where a serial pass starts it, counted from
    // the lead-in's first block, so that a longer call is cut as it is.
    pelorin::quality::StartCuts(pelorin::quality::StateOf(encoder).cuts, leadBlocks);
    pelorin::quality::EncodeSegment(pelorin::quality::StateOf(encoder), samples, leadBlocks, blockCount, kinds,
                                    frames, pelorin::quality::FastestKernel());
    return 0;
}
