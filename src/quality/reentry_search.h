// The choice of a block that the decoder enters from two histories: the
// stream's own, and the one a player brings when it jumps back to the start
// of a repeated section. A candidate is costed by its decoded error from
// both, and both decoders are carried on until they agree.
#pragma once

#include <cstdint>

#include "high_search.h"
#include "candidate_lanes.h"

namespace pelorin::quality {

// Blocks chosen for both histories, at most, after a re-entry: the two
// decoders mostly agree within a few blocks, and where they do not (a
// predictor that holds a difference for long), later blocks gain little.
inline constexpr int kDualBlockLimit = 8;

// Paths through a block that the dual code search keeps at MAX; HIGH keeps
// one, a greedy choice of each code for both decoders.
inline constexpr int kDualPathsHigh = 1;
inline constexpr int kDualPathsMax = 8;

// The two decoders' histories before a block.
struct DualHistory {
    DecoderHistory stream;  // the decoder that came through the blocks before
    DecoderHistory entry;   // the decoder that jumped back from the section's end
};

struct DualChoice {
    int predictor;
    int shift;
    std::int8_t codes[PELORIN_BLOCK_SAMPLES];
    DualHistory end;            // both decoders after this block
    std::int64_t streamError;   // squared error of the block as each decoder rebuilds it
    std::int64_t entryError;
    double score;               // the predictor's weight times the sum of both errors
};

// Chooses the codes, predictor and shift with the lowest score from both
// histories (ties to the lower TieRank): each pair's greedy codes for either
// history, and a search over codes for both that keeps paths paths (1 to
// kDualPathsMax). The lanes are scratch, prepared for the stream's weights.
void ChooseDual(const std::int32_t input[PELORIN_BLOCK_SAMPLES], const DualHistory& from, const double weights[5],
                int paths, LaneKernel kernel, CandidateLanes& lanes, DualChoice& choice);

// Do both decoders stand in the same place, so that every block after this
// one decodes the same from both?
inline bool Agree(const DualHistory& histories) {
    return histories.stream.last == histories.entry.last && histories.stream.secondLast == histories.entry.secondLast;
}

}  // namespace pelorin::quality
