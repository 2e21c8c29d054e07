// Blocks of 1 to 4 streams with each block's analysis overlapped with the
// quantiser of the block before it (SSE2 builds).
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder_state.h"
#include "vector_unit.h"

namespace pelorin {

#if PELORIN_ENCODER_SSE2
// The same frames and states as analysing, quantising and packing each block
// of each stream in turn. The quantiser is a serial chain of about 25 cycles
// per code while the analysis is independent of it, so the analysis of the
// next block runs in the gaps of the chain: its stages are spread over the
// quantiser's 28 steps. Streams run in the lanes of the quantiser's vectors,
// two a vector. streamCount outside 1 to 4 does nothing.
void EncodeBlocksOverlapped(EncoderState* const* states, std::size_t streamCount, const std::int16_t* const* samples,
                            std::size_t blockCount, std::uint8_t* const* frames, BlockKind kind);
#endif

}  // namespace pelorin
