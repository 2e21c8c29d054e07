#include "reentry_stream.h"

#include <cstring>

#include "coded_block.h"
#include "quality_state.h"
#include "reentry_search.h"
#include "waiting_frames.h"

namespace pelorin::quality {
namespace {

// The re-entry block is reached: MAX decides its look-ahead, so that the
// stream's decoder history before the block is known, and a run begins.
void BeginDualRun(QualityState& state) {
    ReentryState& reentry = state.reentry;
    if (state.quality == PELORIN_QUALITY_MAX) FlushMaxWaiting(state.max, state.waiting, state.history);
    reentry.pending = false;
    reentry.steering = reentry.sectionEnd > reentry.firstBlock;
    reentry.steerTo = state.history;
    reentry.dualBlocksLeft = kDualBlockLimit;
    reentry.entryHistory = reentry.entry;
}

void DualBlock(QualityState& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES], BlockKind kind,
               LaneKernel kernel) {
    ReentryState& reentry = state.reentry;
    const double* weights = state.reference.predictorWeights;
    CandidateLanes& lanes = LanesOf(state);
    PrepareLanes(lanes, weights);
    std::int32_t input[PELORIN_BLOCK_SAMPLES];
    WidenBlock(samples, input);
    // The window sees every block; the errors of a block chosen for two
    // histories are left out of the shaping, which starts again after it.
    if (state.shaping.on) {
        ObserveBlock(state.shaping, samples);
        state.shaping.errors = {};
    }
    DualChoice choice;
    const int paths = state.quality == PELORIN_QUALITY_MAX ? kDualPathsMax : kDualPathsHigh;
    ChooseDual(input, {state.history, reentry.entryHistory}, weights, paths, kernel, lanes, choice);
    PackCodes(choice.predictor, choice.shift, choice.codes, kind, NextWaiting(state.waiting, kind));
    state.history = choice.end.stream;
    reentry.entryHistory = choice.end.entry;
    reentry.dualBlocksLeft = Agree(choice.end) ? 0 : reentry.dualBlocksLeft - 1;
    if (state.quality == PELORIN_QUALITY_MAX) {
        // The stream's decoder follows this frame: its error is part of what
        // the stream wrote.
        state.max.writtenCost += weights[choice.predictor] * static_cast<double>(choice.streamError);
        ResumeMax(state.max, state.history);
    }
}

// The section's last two samples, coded as if they were where the stream
// stood before the re-entry block: a jump back then lands on nearly the
// history that block was chosen for, at the cost of two samples' error here
// rather than a block's after every jump.
const std::int16_t* SteerSectionEnd(ReentryState& reentry, const std::int16_t* block,
                                    std::int16_t steered[PELORIN_BLOCK_SAMPLES]) {
    std::memcpy(steered, block, sizeof(std::int16_t) * PELORIN_BLOCK_SAMPLES);
    steered[PELORIN_BLOCK_SAMPLES - 1] = static_cast<std::int16_t>(reentry.steerTo.last);
    steered[PELORIN_BLOCK_SAMPLES - 2] = static_cast<std::int16_t>(reentry.steerTo.secondLast);
    reentry.steering = false;
    return steered;
}

// How many of the next blocks (at most left) the ordinary search may take in
// one go: up to the re-entry block or the section's last, whichever is next.
std::size_t OrdinaryBlocks(const QualityState& state, std::size_t left) {
    const ReentryState& reentry = state.reentry;
    std::size_t count = left;
    if (reentry.pending && reentry.firstBlock - state.blocksGiven < count) {
        count = static_cast<std::size_t>(reentry.firstBlock - state.blocksGiven);
    }
    if (reentry.steering && reentry.sectionEnd - 1 - state.blocksGiven < count) {
        count = static_cast<std::size_t>(reentry.sectionEnd - 1 - state.blocksGiven);
    }
    return count;
}

}  // namespace

void StartReentry(ReentryState& reentry) {
    reentry.pending = false;
    reentry.firstBlock = 0;
    reentry.entry = {0, 0};
    reentry.dualBlocksLeft = 0;
    reentry.entryHistory = {0, 0};
    reentry.sectionEnd = 0;
    reentry.steering = false;
    reentry.steerTo = {0, 0};
}

bool NearReentry(const QualityState& state, std::size_t blockCount) {
    const ReentryState& reentry = state.reentry;
    if (state.quality == PELORIN_QUALITY_REFERENCE) return false;
    return (reentry.pending && reentry.firstBlock - state.blocksGiven < blockCount) || reentry.dualBlocksLeft > 0 ||
           state.waiting.count > 0 || (reentry.steering && reentry.sectionEnd - 1 - state.blocksGiven < blockCount);
}

std::size_t WriteAroundReentry(QualityState& state, const std::int16_t* samples, std::size_t blockCount,
                               BlockKinds kinds, std::uint8_t* frames, LaneKernel kernel) {
    ReentryState& reentry = state.reentry;
    std::size_t given = 0;
    std::size_t written = 0;
    while (given < blockCount) {
        if (reentry.pending && reentry.firstBlock == state.blocksGiven) BeginDualRun(state);
        const std::int16_t* block = samples + given * PELORIN_BLOCK_SAMPLES;
        std::int16_t steered[PELORIN_BLOCK_SAMPLES];
        if (reentry.steering && reentry.sectionEnd - 1 == state.blocksGiven) block = SteerSectionEnd(reentry, block, steered);
        std::size_t count = 1;
        if (reentry.dualBlocksLeft > 0) {
            DualBlock(state, block, kinds[given], kernel);
        } else if (state.waiting.count > 0) {
            SearchBehindWaiting(state, block, kinds.From(given), kernel);
        } else if (block == steered) {
            written += WriteSearched(state, block, 1, kinds.From(given), frames + written * PELORIN_FRAME_BYTES, kernel);
        } else {
            // Nothing waits: the ordinary search writes straight out.
            count = OrdinaryBlocks(state, blockCount - given);
            written += WriteSearched(state, block, count, kinds.From(given), frames + written * PELORIN_FRAME_BYTES, kernel);
        }
        given += count;
        state.blocksGiven += count;
        written += WriteWaiting(state.waiting, frames + written * PELORIN_FRAME_BYTES, given - written);
    }
    return written;
}

}  // namespace pelorin::quality
