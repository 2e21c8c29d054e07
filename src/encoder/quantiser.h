// Turning a block's residuals into 4-bit code words with error feedback.
#pragma once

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

}  // namespace pelorin
