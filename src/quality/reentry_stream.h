// A stream with a re-entry: the blocks before it searched as ever, the
// blocks from it chosen for both decoder histories until they agree, then
// the ordinary search again from where the stream's decoder stands. At MAX
// the look-ahead is decided before the re-entry block, and its frames wait
// (WaitingFrames) to come out a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "high_search.h"
#include "candidate_lanes.h"
#include "max_search.h"
#include "pelorin.h"
#include "quality_encoder.h"

namespace pelorin::quality {

struct QualityState;

struct ReentryState {
    // The re-entry set and not yet reached: the block, counted from the
    // stream's start, and the history a player brings to it.
    bool pending;
    std::uint64_t firstBlock;
    DecoderHistory entry;
    // A run of blocks chosen for both histories: how many more it may take
    // (0 when none runs), and where the entering decoder stands.
    int dualBlocksLeft;
    DecoderHistory entryHistory;
    // One past the section's last block (0 when not given), whose last two
    // samples are steered to where the stream's decoder stood before the
    // re-entry block, once that is known.
    std::uint64_t sectionEnd;
    bool steering;
    DecoderHistory steerTo;
};

// No re-entry set, nothing running.
void StartReentry(ReentryState& reentry);

// Whether a call of blockCount blocks meets a re-entry or its aftermath, or
// frames wait, so that it must go through WriteAroundReentry.
bool NearReentry(const QualityState& state, std::size_t blockCount);

// WriteBlocks for a call that NearReentry picked: returns the frames written.
std::size_t WriteAroundReentry(QualityState& state, const std::int16_t* samples, std::size_t blockCount,
                               BlockKinds kinds, std::uint8_t* frames, LaneKernel kernel);

}  // namespace pelorin::quality
