// A stream with a re-entry: the blocks before it searched as ever, the
// blocks from it chosen for both decoder histories until they agree, then
// the ordinary search again from where the stream's decoder stands. At MAX
// the look-ahead is decided before the re-entry block, and frames decided
// ahead of their turn wait here, so that no call writes more frames than it
// was given blocks.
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

// Frames decided but not yet written. A block given adds one frame or one
// held block at most, and a call writes one frame per block given while any
// wait, so held and waiting blocks never exceed kMaxHeldBlocks before a
// block, nor kMaxDelay within one.
inline constexpr int kWaitingFrames = kMaxDelay;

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
    // Waiting frames, oldest first, each with its kind: a kind outside 0 to
    // 4 leaves the caller's bytes 0 and 1, so those are not copied out.
    int waiting;
    BlockKind waitingKinds[kWaitingFrames];
    std::uint8_t waitingFrames[kWaitingFrames][PELORIN_FRAME_BYTES];
};

// No re-entry set, nothing running, nothing waiting.
void StartReentry(ReentryState& reentry);

// Whether a call of blockCount blocks meets a re-entry or its aftermath, so
// that it must go through WriteAroundReentry.
bool NearReentry(const QualityState& state, std::size_t blockCount);

// WriteBlocks for a call that NearReentry picked: returns the frames written.
std::size_t WriteAroundReentry(QualityState& state, const std::int16_t* samples, std::size_t blockCount,
                               BlockKinds kinds, std::uint8_t* frames, LaneKernel kernel);

// Writes every waiting frame; returns how many.
std::size_t FlushWaiting(ReentryState& reentry, std::uint8_t* frames);

}  // namespace pelorin::quality
