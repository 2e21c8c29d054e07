// Blocks of 1 to 4 streams with each block's analysis overlapped with the
// quantiser of the block before it (builds with a vector unit: SSE2, or
// WebAssembly's SIMD).
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder_state.h"
#include "vector_unit.h"

namespace pelorin {

#if PELORIN_HAS_VECTOR_UNIT
// The same frames and states as analysing, quantising and packing each block
// of each stream in turn. The quantiser is a serial chain of about 24 cycles
// per code while the analysis does not depend on it, so the analysis of the
// next block runs in the gaps of the chain: its stages are spread over the
// quantiser's 28 steps. Streams run two a vector in the quantiser, as
// FeedbackPair has them. (Four lanes of 256-bit AVX2 vectors, with the
// peaks eight samples a vector, ran no faster: the conversions between
// doubles and integers take longer at that width, and they are on the
// chain, while with four streams the limit is the throughput of the
// analysis beside the chains rather than the chains.) streamCount outside 1
// to 4 does nothing.
void EncodeBlocksOverlapped(EncoderState* const* states, std::size_t streamCount, const std::int16_t* const* samples,
                            std::size_t blockCount, std::uint8_t* const* frames, BlockKind kind);
#endif

}  // namespace pelorin
