// The trial encodings of one block, side by side: one lane per candidate
// predictor and shift, each lane quantising the block greedily against its
// own copy of the decoder's history. Everything a lane holds is a whole
// number, as in the decoder: 32-bit lanes, 64-bit errors.
//
// This header holds types and constants only. The AVX2 kernel is compiled for
// an instruction set the baseline lacks, so an inline function defined here
// and used there could be merged by the linker into the baseline code.
#pragma once

#include <cstdint>
#include <limits>

#include "pelorin.h"

namespace pelorin::quality {

// Lanes are judged in groups of four. The layout is fixed: predictor p,
// shift s sits in lane 16 p + s, so group 4 p + s / 4 holds four neighbouring
// shifts of one predictor; lanes 16 p + 13 to 15 are fillers that never
// contend.
inline constexpr int kGroupLanes = 4;
inline constexpr int kLanesPerPredictor = 16;
inline constexpr int kGroupsPerPredictor = kLanesPerPredictor / kGroupLanes;
inline constexpr int kLaneGroups = 5 * kGroupsPerPredictor;
inline constexpr int kLanes = kLaneGroups * kGroupLanes;

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A filler's error: far above any block's (28 * 65535^2 < 2^37), and far
// enough below the 64-bit limit that adding a block's errors cannot wrap.
inline constexpr std::int64_t kFillerError = std::int64_t{1} << 60;
// An error limit that every lane but a filler meets.
inline constexpr std::int64_t kNoErrorLimit = std::int64_t{1} << 59;

// The decoder's two last outputs as one lane word: the last in the low 16
// bits, the one before in the high 16, so that one multiply-add of word pairs
// (k0 in the low half, k1 in the high) forms k0 * y1 + k1 * y2.
inline constexpr std::int32_t PackHistory(std::int32_t last, std::int32_t secondLast) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(secondLast) << 16) |
                                     (static_cast<std::uint32_t>(last) & 0xFFFFu));
}
inline constexpr std::int32_t HistoryLast(std::int32_t history) {
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(history) & 0xFFFFu);
}
inline constexpr std::int32_t HistorySecondLast(std::int32_t history) { return history >> 16; }

// The high setting's quick pass: all 65 predictor and shift pairs at once in
// 16-bit lanes, sixteen to a 256-bit vector, over a whole block without
// pruning. Outputs, codes and steps fit 16 bits; predictions and squared
// errors need not, so the pass records where it cannot vouch for a lane and
// the search settles those lanes in the exact 32-bit lanes
// (high_search.cpp).
//
// Errors are summed in 32 bits, each sample's difference saturated (to 16
// bits, or fewer where the instruction set lacks an unsigned minimum) and
// the sums held below 2^30 every few samples so that they cannot wrap. A
// lane's recorded error is then never above its true one, and equals it
// wherever it is below the kernel's exactBelow: a saturated difference alone
// adds at least that, and so does a sum that was held.
// The lanes are laid out as below: predictor p, shift s in lane 16 p + s,
// lanes 16 p + 13 to 15 fillers that run as shift 12 and are never read.
struct alignas(32) NarrowLanes {
    // Each lane's squared error, exact where below exactBelow and a lower
    // bound above.
    std::uint32_t squaredError[kLanes];
    std::uint32_t exactBelow;
    // Bit g set where some lane of group g (kGroupLanes lanes, as the exact
    // lanes group them) made a prediction beyond 16 bits: that group's
    // values cannot be trusted at all.
    std::uint32_t overflowed;
    // The decoder step (code times step) each lane chose for each sample.
    alignas(32) std::int16_t steps[PELORIN_BLOCK_SAMPLES][kLanes];
    // The decoder's history each lane ends the block with.
    alignas(32) std::int16_t last[kLanes];
    alignas(32) std::int16_t secondLast[kLanes];
};


// Structure of arrays, lane-indexed, so that a vector load takes consecutive
// lanes; every group starts on a 16-byte boundary.
struct alignas(32) CandidateLanes {
    // Per lane, set once per stream by PrepareLanes. A lane's step is
    // 2^(12 - shift); a target t is coded as the step
    // clamp(t + halfStep, lowestTarget, highestTarget) & stepMask, the
    // nearest multiple of the step (ties upward) among codes -8 to 7. The
    // half step is added to the input, off the recurrence's critical path.
    std::int32_t taps[kLanes];           // PackHistory(k0, k1) of the lane's predictor
    std::int32_t lowestTarget[kLanes];   // -8 steps, plus the half step
    std::int32_t highestTarget[kLanes];  // 7 steps, plus the half step
    std::int32_t halfStep[kLanes];       // half a step, rounded down (0 for a step of 1)
    std::int32_t stepMask[kLanes];       // minus the step: clears the bits below it
    double weight[kLanes];               // the predictor's weight, applied to the error
    double tieRank[kLanes];              // lower wins between equal scores
    std::int64_t initialError[kLanes];   // 0, or kFillerError

    // Per block: the decoder's history the block starts from (PackHistory),
    // and for each lane the largest error with which it can still beat the
    // best so far (lower score, or equal score and lower tie rank).
    std::int32_t startHistory;
    alignas(32) std::int64_t errorLimit[kLanes];

    // Per lane, moved on by every sample: the decoder's history (PackHistory)
    // and the squared error of the decoded samples so far.
    alignas(32) std::int32_t history[kLanes];
    alignas(32) std::int64_t squaredError[kLanes];

    // The decoder step (code times step) each lane chose for each sample.
    alignas(32) std::int32_t steps[PELORIN_BLOCK_SAMPLES][kLanes];

    // The quick pass of the block, where the kernel has one.
    NarrowLanes narrow;
};

// The code search of the max setting keeps this many paths through a block.
inline constexpr int kCodePaths = 8;

// The paths a code search ends with, best first: each path's decoder history
// after the block, its squared error, and its codes.
struct CodePaths {
    int count;
    std::int32_t last[kCodePaths];
    std::int32_t secondLast[kCodePaths];
    double squaredError[kCodePaths];
    std::int8_t codes[kCodePaths][PELORIN_BLOCK_SAMPLES];
};

// Two code searches run a sample of each in turn, so that their chains of
// dependent steps overlap; each ends as it would alone (no paths if it gave
// up). Search has Advance(n), false once it gives up, and Finish(paths).
template <class Search>
inline void RunSearchPair(Search& first, Search& second, CodePaths* out[2]) {
    bool firstAlive = true;
    bool secondAlive = true;
    int n = 0;
    for (; n < PELORIN_BLOCK_SAMPLES && firstAlive && secondAlive; ++n) {
        firstAlive = first.Advance(n);
        secondAlive = second.Advance(n);
    }
    for (; n < PELORIN_BLOCK_SAMPLES && firstAlive; ++n) firstAlive = first.Advance(n);
    for (; n < PELORIN_BLOCK_SAMPLES && secondAlive; ++n) secondAlive = second.Advance(n);
    if (firstAlive) {
        first.Finish(*out[0]);
    } else {
        out[0]->count = 0;
    }
    if (secondAlive) {
        second.Finish(*out[1]);
    } else {
        out[1]->count = 0;
    }
}

// When a code search may give up: once base + weight * (the least error of
// its paths) is no longer below limit, no path it could end with costs less
// than limit, since errors only grow and both operations keep order. The
// caller forms a path's cost by the same expression, so giving up leaves out
// exactly the paths that cost limit or more.
struct CostBound {
    double base;
    double weight;  // not negative
    double limit;
};

// A bound no search reaches.
inline constexpr CostBound kNoCostBound = {0.0, 0.0, kInfinity};

// One code search of a pair (Kernel::searchCodePair).
struct CodeSearchRequest {
    int predictor;
    int shift;
    CostBound bound;
};

// One code search of a batch (Kernel::searchCodeBatch): the decoder history
// it starts from, and what it searches.
struct CodeSearchStart {
    std::int32_t last;
    std::int32_t secondLast;
    CodeSearchRequest request;
};

// What each instruction set provides. Every kernel gives the same values, so
// the same frames.
struct Kernel {
    // Runs the listed groups over samples [first, end) of the block, starting
    // them from the block's history when first is 0, and keeps, in order,
    // those in which some lane still contends: its error within its
    // errorLimit. Returns how many groups remain in the list.
    int (*runLanes)(CandidateLanes& lanes, const std::int32_t samples[PELORIN_BLOCK_SAMPLES], int first, int end,
                    std::uint8_t* groups, int groupCount);
    // The largest residual magnitude of each predictor over a block,
    // predicting from the input itself: context holds the decoder's
    // second-last and last outputs, then the block's 28 samples.
    void (*peaks)(const std::int32_t context[PELORIN_BLOCK_SAMPLES + 2], std::int32_t peaks[5]);
    // For one predictor and shift from a decoder history: each sample's
    // target may take either of the two codes around it, and the kCodePaths
    // paths with the least squared error so far go on to the next sample.
    // Ends with no paths once bound says none could cost below its limit.
    void (*searchCodes)(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                        int predictor, int shift, const CostBound& bound, CodePaths& paths);
    // Two such searches from one history, each giving what it gives alone:
    // run together, their latency overlaps.
    void (*searchCodePair)(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last,
                           std::int32_t secondLast, const CodeSearchRequest requests[2], CodePaths* paths[2]);
    // Any number of such searches, each from its own history, each giving
    // what it gives alone: run together, their latency overlaps.
    void (*searchCodeBatch)(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart* starts,
                            int count, CodePaths* const* paths);
    // The quick pass over a block from the decoder's history (PackHistory),
    // or nullptr where the instruction set has none.
    void (*runNarrow)(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory,
                      NarrowLanes& lanes);
};

using LaneKernel = const Kernel*;

}  // namespace pelorin::quality
