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
void QuantiseInterleaved(const QuantiserInput* streams, std::index_sequence<Stream...>) {
    FeedbackChain<> chains[] = {
        FeedbackChain<>::Start(*streams[Stream].state, streams[Stream].predictor, streams[Stream].shift)...};
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        ((streams[Stream].codeWords[n] = chains[Stream].Quantise(streams[Stream].residuals[n])), ...);
    }
    (chains[Stream].Finish(*streams[Stream].state), ...);
}

template <std::size_t StreamCount>
void QuantiseInterleaved(const QuantiserInput* streams) {
    QuantiseInterleaved(streams, std::make_index_sequence<StreamCount>());
}

#if PELORIN_HAS_VECTOR_UNIT
// Two streams a vector: pairs of streams in FeedbackPair, an odd last stream
// in a chain of its own beside them.
template <bool WithSingle, std::size_t... Pair>
void QuantiseInPairs(const QuantiserInput* streams, std::index_sequence<Pair...>) {
    constexpr std::size_t kSingle = 2 * sizeof...(Pair);
    FeedbackPair pairs[] = {FeedbackPair::Start(*streams[2 * Pair].state, streams[2 * Pair].predictor,
                                                streams[2 * Pair].shift, *streams[2 * Pair + 1].state,
                                                streams[2 * Pair + 1].predictor, streams[2 * Pair + 1].shift)...};
    FeedbackChain<> single{};
    if constexpr (WithSingle) {
        single = FeedbackChain<>::Start(*streams[kSingle].state, streams[kSingle].predictor, streams[kSingle].shift);
    }
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        (pairs[Pair].Quantise(streams[2 * Pair].residuals[n], streams[2 * Pair + 1].residuals[n],
                              streams[2 * Pair].codeWords[n], streams[2 * Pair + 1].codeWords[n]),
         ...);
        if constexpr (WithSingle) streams[kSingle].codeWords[n] = single.Quantise(streams[kSingle].residuals[n]);
    }
    (pairs[Pair].Finish(*streams[2 * Pair].state, *streams[2 * Pair + 1].state), ...);
    if constexpr (WithSingle) single.Finish(*streams[kSingle].state);
}
#endif

}  // namespace

void QuantiseBlock(EncoderState& state, const double residuals[PELORIN_BLOCK_SAMPLES],
                   std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int predictor, int shift) {
    const QuantiserInput stream = {&state, residuals, predictor, shift, codeWords};
    QuantiseInterleaved<1>(&stream);
}

void QuantiseBlocksInterleavedWith(QuantiserPath path, const QuantiserInput* streams, std::size_t streamCount) {
#if PELORIN_HAS_VECTOR_UNIT
    if (path == QuantiserPath::kPairs) {
        switch (streamCount) {
            case 1: QuantiseInterleaved<1>(streams); return;
            case 2: QuantiseInPairs<false>(streams, std::make_index_sequence<1>()); return;
            case 3: QuantiseInPairs<true>(streams, std::make_index_sequence<1>()); return;
            case 4: QuantiseInPairs<false>(streams, std::make_index_sequence<2>()); return;
            default: return;  // outside the entry point's contract
        }
    }
#endif
    (void)path;
    switch (streamCount) {
        case 1: QuantiseInterleaved<1>(streams); break;
        case 2: QuantiseInterleaved<2>(streams); break;
        case 3: QuantiseInterleaved<3>(streams); break;
        case 4: QuantiseInterleaved<4>(streams); break;
        default: break;  // outside the entry point's contract
    }
}

void QuantiseBlocksInterleaved(const QuantiserInput* streams, std::size_t streamCount) {
    QuantiseBlocksInterleavedWith(kFastestQuantiser, streams, streamCount);
}

}  // namespace pelorin
