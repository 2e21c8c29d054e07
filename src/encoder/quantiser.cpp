#include "quantiser.h"

#include <cstdint>

#include "feedback_chain.h"

#if defined(__FAST_MATH__)
#error "the encoder must not be compiled with fast-math: its frames depend on exact IEEE arithmetic"
#endif

namespace pelorin {
namespace {

// The streams' chains are independent, so each step of the inner loop starts
// StreamCount chains that the processor runs at once.
template <std::size_t StreamCount>
void QuantiseSideBySide(const QuantiserInput* streams) {
    FeedbackChain<> chains[StreamCount];
    for (std::size_t k = 0; k < StreamCount; ++k) {
        chains[k] = FeedbackChain<>::Start(*streams[k].state, streams[k].predictor, streams[k].shift);
    }
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        for (std::size_t k = 0; k < StreamCount; ++k) {
            streams[k].codeWords[n] = chains[k].Quantise(streams[k].residuals[n]);
        }
    }
    for (std::size_t k = 0; k < StreamCount; ++k) chains[k].Finish(*streams[k].state);
}

}  // namespace

void QuantiseBlock(EncoderState& state, const double residuals[PELORIN_BLOCK_SAMPLES],
                   std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int predictor, int shift) {
    const QuantiserInput stream = {&state, residuals, predictor, shift, codeWords};
    QuantiseSideBySide<1>(&stream);
}

void QuantiseBlocksInterleaved(const QuantiserInput* streams, std::size_t streamCount) {
    switch (streamCount) {
        case 1: QuantiseSideBySide<1>(streams); break;
        case 2: QuantiseSideBySide<2>(streams); break;
        case 3: QuantiseSideBySide<3>(streams); break;
        case 4: QuantiseSideBySide<4>(streams); break;
        default: break;  // outside the entry point's contract
    }
}

}  // namespace pelorin
