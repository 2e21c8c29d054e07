#include "reentry_stream.h"

#include <cstring>

#include "coded_block.h"
#include "quality_state.h"
#include "reentry_search.h"

namespace pelorin::quality {
namespace {

bool WritesHeader(BlockKind kind) { return kind >= PELORIN_KIND_FLAGS_00 && kind <= PELORIN_KIND_FLAGS_03; }

std::uint8_t* NextWaiting(ReentryState& reentry, BlockKind kind) {
    reentry.waitingKinds[reentry.waiting] = kind;
    return reentry.waitingFrames[reentry.waiting++];
}

// Writes up to limit waiting frames, oldest first; returns how many.
std::size_t WriteWaiting(ReentryState& reentry, std::uint8_t* frames, std::size_t limit) {
    const int count = static_cast<std::size_t>(reentry.waiting) < limit ? reentry.waiting : static_cast<int>(limit);
    for (int i = 0; i < count; ++i) {
        const std::size_t from = WritesHeader(reentry.waitingKinds[i]) ? 0 : 2;
        std::memcpy(frames + i * PELORIN_FRAME_BYTES + from, reentry.waitingFrames[i] + from, PELORIN_FRAME_BYTES - from);
    }
    reentry.waiting -= count;
    const auto left = static_cast<std::size_t>(reentry.waiting);
    std::memmove(reentry.waitingFrames, reentry.waitingFrames + count, sizeof reentry.waitingFrames[0] * left);
    std::memmove(reentry.waitingKinds, reentry.waitingKinds + count, sizeof reentry.waitingKinds[0] * left);
    return static_cast<std::size_t>(count);
}

// Starts MAX's search again from a history, keeping what it has written and
// how far it looks ahead.
void ResumeMax(MaxLookahead& search, const DecoderHistory& from) {
    const double writtenCost = search.writtenCost;
    const int depth = search.depth;
    StartMax(search, from);
    search.writtenCost = writtenCost;
    search.depth = depth;
}

// The re-entry block is reached: MAX decides its look-ahead, so that the
// stream's decoder history before the block is known, and a run begins.
void BeginDualRun(QualityState& state) {
    ReentryState& reentry = state.reentry;
    if (state.quality == PELORIN_QUALITY_MAX) {
        MaxLookahead& search = state.max;
        const int held = search.held;
        for (int i = 0; i < held; ++i) reentry.waitingKinds[reentry.waiting + i] = search.kinds[(search.oldest + i) % kMaxDelay];
        FlushMax(search, reentry.waitingFrames[reentry.waiting], state.history);
        reentry.waiting += held;
    }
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
    DualChoice choice;
    const int paths = state.quality == PELORIN_QUALITY_MAX ? kDualPathsMax : kDualPathsHigh;
    ChooseDual(input, {state.history, reentry.entryHistory}, weights, paths, kernel, lanes, choice);
    PackCodes(choice.predictor, choice.shift, choice.codes, kind, NextWaiting(reentry, kind));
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

// One MAX block while frames wait: the frame it decides, if any, waits too.
void SearchedBlockBehindWaiting(QualityState& state, const std::int16_t* samples, BlockKinds kinds, LaneKernel kernel) {
    const MaxLookahead& search = state.max;
    // The frame decided is the oldest held block's, or this block's when
    // nothing is held and the look-ahead is a single block.
    const BlockKind decidedKind = search.held == 0 ? kinds[0] : search.kinds[search.oldest];
    std::uint8_t frame[PELORIN_FRAME_BYTES] = {};
    if (WriteSearched(state, samples, 1, kinds, frame, kernel) == 1) {
        std::memcpy(NextWaiting(state.reentry, decidedKind), frame, PELORIN_FRAME_BYTES);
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
    reentry.waiting = 0;
    reentry.sectionEnd = 0;
    reentry.steering = false;
    reentry.steerTo = {0, 0};
}

bool NearReentry(const QualityState& state, std::size_t blockCount) {
    const ReentryState& reentry = state.reentry;
    if (state.quality == PELORIN_QUALITY_REFERENCE) return false;
    return (reentry.pending && reentry.firstBlock - state.blocksGiven < blockCount) || reentry.dualBlocksLeft > 0 ||
           reentry.waiting > 0 || (reentry.steering && reentry.sectionEnd - 1 - state.blocksGiven < blockCount);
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
        } else if (reentry.waiting > 0) {
            SearchedBlockBehindWaiting(state, block, kinds.From(given), kernel);
        } else if (block == steered) {
            written += WriteSearched(state, block, 1, kinds.From(given), frames + written * PELORIN_FRAME_BYTES, kernel);
        } else {
            // Nothing waits: the ordinary search writes straight out.
            count = OrdinaryBlocks(state, blockCount - given);
            written += WriteSearched(state, block, count, kinds.From(given), frames + written * PELORIN_FRAME_BYTES, kernel);
        }
        given += count;
        state.blocksGiven += count;
        written += WriteWaiting(reentry, frames + written * PELORIN_FRAME_BYTES, given - written);
    }
    return written;
}

std::size_t FlushWaiting(ReentryState& reentry, std::uint8_t* frames) {
    return WriteWaiting(reentry, frames, kWaitingFrames);
}

}  // namespace pelorin::quality
