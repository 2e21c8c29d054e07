// One block from samples to code words.
#pragma once

#include <cstdint>

#include "encoder_state.h"

namespace pelorin {

// Conditions, analyses and quantises one block, moving both histories of the
// state on. The block kind plays no part here.
void EncodeBlock(EncoderState& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES],
                 std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift);

}  // namespace pelorin
