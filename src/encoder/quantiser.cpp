#include "quantiser.h"

#include <cstdint>

#include "feedback_chain.h"

#if defined(__FAST_MATH__)
#error "the encoder must not be compiled with fast-math: its frames depend on exact IEEE arithmetic"
#endif

namespace pelorin {

void QuantiseBlock(EncoderState& state, const double residuals[PELORIN_BLOCK_SAMPLES],
                   std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int predictor, int shift) {
    FeedbackChain<> chain = FeedbackChain<>::Start(state, predictor, shift);
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) codeWords[n] = chain.Quantise(residuals[n]);
    chain.Finish(state);
}

}  // namespace pelorin
