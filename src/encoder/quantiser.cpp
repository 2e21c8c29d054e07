#include "quantiser.h"

#include <cstdint>
#include <utility>

#include "feedback_chain.h"

#if defined(__FAST_MATH__)
#error "the encoder must not be compiled with fast-math: its frames depend on exact IEEE arithmetic"
#endif

namespace pelorin {
namespace {

// The streams' chains are independent, so each step of the inner loop starts
// one code of every stream and the processor runs the chains at once. The
// streams are a parameter pack rather than a loop so that every chain is
// spelt out and stays in registers.
template <std::size_t... Stream>
void QuantiseSideBySide(const QuantiserInput* streams, std::index_sequence<Stream...>) {
    FeedbackChain<> chains[] = {
        FeedbackChain<>::Start(*streams[Stream].state, streams[Stream].predictor, streams[Stream].shift)...};
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        ((streams[Stream].codeWords[n] = chains[Stream].Quantise(streams[Stream].residuals[n])), ...);
    }
    (chains[Stream].Finish(*streams[Stream].state), ...);
}

template <std::size_t StreamCount>
void QuantiseSideBySide(const QuantiserInput* streams) {
    QuantiseSideBySide(streams, std::make_index_sequence<StreamCount>());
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
