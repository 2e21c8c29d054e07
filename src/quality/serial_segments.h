// MAX cuts every stream into the segments that PelorinQualityEncodeSegment
// encodes, so that a serial pass writes the frames of the segments encoded
// on any number of threads. At a segment's start the search so far is
// flushed, as the segment before's own encoder ends, and a fresh search
// runs over the lead-in, its frames dropped, as the segment's own encoder
// begins. The lead-in is kept here until then: one search at a time, and
// the extra work is the lead-in's, once a segment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelorin.h"
#include "quality_encoder.h"

namespace pelorin::quality {

struct QualityState;

inline constexpr std::size_t kSegmentBlocks = PELORIN_QUALITY_SEGMENT_BLOCKS;
inline constexpr std::size_t kLeadBlocks = PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS;
static_assert(kLeadBlocks < kSegmentBlocks, "a lead-in lies within the segment before");

struct SerialSegments {
    // Off once a re-entry is set, which segments know nothing of: a repeated
    // sound is one serial pass.
    bool on;
    // Blocks given (counted as QualityState::blocksGiven) when the next
    // segment starts; its lead-in starts kLeadBlocks before.
    std::uint64_t nextStart;
    std::int16_t leadIn[kLeadBlocks * PELORIN_BLOCK_SAMPLES];  // the blocks of the lead-in given so far
};

// Cuts on, the first segment starting at the stream's block lead (a
// segment's own encoder is given lead blocks before it).
void StartCuts(SerialSegments& cuts, std::size_t lead);

// Whether a call of blockCount blocks at MAX meets a lead-in, a segment's
// start or the frames that wait after one, so that it must go through
// WriteAcrossCuts.
bool NearCut(const QualityState& state, std::size_t blockCount);

// WriteBlocks for a call that NearCut picked: returns the frames written.
std::size_t WriteAcrossCuts(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                            std::uint8_t* frames, LaneKernel kernel);

}  // namespace pelorin::quality
