// Turning a block's residuals into 4-bit code words with error feedback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder_state.h"
#include "feedback_chain.h"  // TruncateToLow32

namespace pelorin {

// Quantises the 28 residuals of the chosen predictor at the given shift. Each
// target adds the errors of the two previous codes, weighted by the same
// predictor's coefficients; the error history of the state moves on by one
// per code, across blocks.
void QuantiseBlock(EncoderState& state, const double residuals[PELORIN_BLOCK_SAMPLES],
                   std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int predictor, int shift);

// One block of each of streamCount (1 to 4) independent streams, the same as
// QuantiseBlock on each: the streams take their samples in turn, so that
// their serial error chains run interleaved.
struct QuantiserInput {
    EncoderState* state;
    const double* residuals;  // 28
    int predictor;
    int shift;
    std::int16_t* codeWords;  // 28
};
void QuantiseBlocksInterleaved(const QuantiserInput* streams, std::size_t streamCount);

// The same on a chosen path: one chain per stream, or two streams a vector
// where the build has a vector unit (vector_unit.h). Both give the same results;
// tests run each.
enum class QuantiserPath { kChains, kPairs };
void QuantiseBlocksInterleavedWith(QuantiserPath path, const QuantiserInput* streams, std::size_t streamCount);
#if PELORIN_HAS_VECTOR_UNIT
inline constexpr QuantiserPath kFastestQuantiser = QuantiserPath::kPairs;
#else
inline constexpr QuantiserPath kFastestQuantiser = QuantiserPath::kChains;
#endif

}  // namespace pelorin
