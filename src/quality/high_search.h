// The high setting's choice for one block: every predictor and shift, each
// quantised greedily against the decoder's own history, and the one whose
// decoded block is closest to the input.
#pragma once

#include <cstdint>

#include "candidate_lanes.h"

namespace pelorin::quality {

// Where a stream stands between blocks: the decoder's two last 16-bit
// outputs, which the next block's predictions start from.
struct DecoderHistory {
    std::int32_t last;
    std::int32_t secondLast;
};

struct BlockChoice {
    int predictor;
    int shift;
    std::int8_t codes[PELORIN_BLOCK_SAMPLES];
    DecoderHistory end;  // the decoder's history after this block
    double score;        // the predictor's weight times the block's squared error
};

// The order in which equal scores are settled, lowest first: the lower
// predictor, then the finer step. A silent block so goes to predictor 0 at
// shift 12, the reference encoder's choice too.
constexpr int TieRank(int predictor, int shift) { return predictor * 13 + (12 - shift); }

inline int LanePredictor(int lane) { return lane / kLanesPerPredictor; }
inline int LaneShift(int lane) { return lane % kLanesPerPredictor; }
inline int LaneOf(int predictor, int shift) { return predictor * kLanesPerPredictor + shift; }

// Sets each lane's error limit: the largest error with which it beats a
// best of this score and tie rank, a lower score or the same with a lower
// rank. Fillers never contend.
void SetBest(CandidateLanes& lanes, double score, double rank);

// Sets the lanes' constants for a stream's weights.
void PrepareLanes(CandidateLanes& lanes, const double weights[5]);

// The samples of a block as 32-bit words, the form the kernels read.
void WidenBlock(const std::int16_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t out[PELORIN_BLOCK_SAMPLES]);

// Chooses the candidate with the lowest score (ties by TieRank) from the given
// history, with lanes prepared for the stream's weights. Where the kernel has
// a quick pass in 16-bit lanes, it runs first and the exact lanes settle only
// what it cannot vouch for: the choice is the same.
void ChooseHigh(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const DecoderHistory& history, LaneKernel kernel,
                CandidateLanes& lanes, BlockChoice& choice);

// Runs all 65 candidates to the end of the block, without pruning, leaving
// each lane's error, codes and history in the lanes.
void RunAllCandidates(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const DecoderHistory& history, LaneKernel kernel,
                      CandidateLanes& lanes);

// Where the lane leaves the decoder after the samples it has run.
inline DecoderHistory LaneHistory(const CandidateLanes& lanes, int lane) {
    return {HistoryLast(lanes.history[lane]), HistorySecondLast(lanes.history[lane])};
}

// The codes the lane chose for the samples it has run.
void LaneCodes(const CandidateLanes& lanes, int lane, std::int8_t codes[PELORIN_BLOCK_SAMPLES]);

// The lane's weighted error.
inline double LaneScore(const CandidateLanes& lanes, int lane) {
    return lanes.weight[lane] * static_cast<double>(lanes.squaredError[lane]);
}

}  // namespace pelorin::quality
