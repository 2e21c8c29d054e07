// The trial encodings of one block, side by side: one lane per candidate
// predictor and shift, each lane quantising the block greedily against its
// own copy of the decoder's history.
//
// This header holds types and constants only. The AVX kernel is compiled for
// an instruction set the baseline lacks, so an inline function defined here
// and used there could be merged by the linker into the baseline code.
#pragma once

#include <cstdint>
#include <limits>

#include "pelorin.h"

namespace pelorin::quality {

// Lanes are judged in groups of four, the widest vector. The layout is fixed:
// predictor p, shift s sits in lane 16 p + s, so group 4 p + s / 4 holds four
// neighbouring shifts of one predictor; lanes 16 p + 13 to 15 are fillers that
// never contend.
inline constexpr int kGroupLanes = 4;
inline constexpr int kLanesPerPredictor = 16;
inline constexpr int kGroupsPerPredictor = kLanesPerPredictor / kGroupLanes;
inline constexpr int kLaneGroups = 5 * kGroupsPerPredictor;
inline constexpr int kLanes = kLaneGroups * kGroupLanes;

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Adding and removing 1.5 * 2^52 rounds a double of magnitude below 2^51 to a
// whole number, ties to even, in the default rounding mode.
inline constexpr double kRoundingBias = 6755399441055744.0;

// Structure of arrays, lane-indexed, so that a vector load takes consecutive
// lanes; every group starts on a 32-byte boundary.
struct alignas(32) CandidateLanes {
    // Per lane, set once per stream by PrepareLanes.
    double previousTap[kLanes];                // k0 of the lane's predictor, in 64ths
    double beforePreviousTap[kLanes];          // k1
    double inverseStep[kLanes];                // 2^(shift - 12): from target to code units
    double step[kLanes];                       // 2^(12 - shift): the decoder's step per code
    double weight[kLanes];                     // the predictor's weight, applied to the error
    double tieRank[kLanes];                    // lower wins between equal scores
    double initialError[kLanes];               // 0, or infinity for a filler

    // Per block: the decoder's history the block starts from, and the best
    // score (and its rank) a lane must beat to stay a contender.
    double startLast;
    double startSecondLast;
    double bestScore;
    double bestRank;

    // Per lane, moved on by every sample: the decoder's two last 16-bit
    // outputs, and the squared error of the decoded samples so far. All whole
    // numbers, exact as doubles.
    double lastOutput[kLanes];
    double secondLastOutput[kLanes];
    double squaredError[kLanes];

    // The code each lane chose for each sample, as a whole-number double.
    double codes[PELORIN_BLOCK_SAMPLES][kLanes];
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

// What each instruction set provides. Every kernel gives the same values (a
// zero may differ in sign, see kernel_avx.cpp), so the same frames.
struct Kernel {
    // Runs the listed groups over samples [first, end) of the block, starting
    // them from the block's history when first is 0, and keeps, in order,
    // those in which some lane still contends: weight * error below
    // bestScore, or equal to it with a lower tie rank. Returns how many groups
    // remain in the list.
    int (*runLanes)(CandidateLanes& lanes, const double samples[PELORIN_BLOCK_SAMPLES], int first, int end,
                    std::uint8_t* groups, int groupCount);
    // The largest residual magnitude of each predictor over a block, predicting
    // from the input itself: history is the decoder's second-last and last
    // output, then the block's 28 samples.
    void (*peaks)(const double history[PELORIN_BLOCK_SAMPLES + 2], double peaks[5]);
    // For one predictor and shift from a decoder history: each sample's
    // target may take either of the two codes around it, and the kCodePaths
    // paths with the least squared error so far go on to the next sample.
    void (*searchCodes)(const double samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                        int predictor, int shift, CodePaths& paths);
};

using LaneKernel = const Kernel*;

}  // namespace pelorin::quality
