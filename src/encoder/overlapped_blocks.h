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
// of each stream in turn. The quantiser is a serial chain of about 24 cycles
// per code while the analysis does not depend on it, so the analysis of the
// next block runs in the gaps of the chain: its stages are spread over the
// quantiser's 28 steps. Streams run in the lanes of the quantiser's vectors.
// streamCount outside 1 to 4 does nothing.
void EncodeBlocksOverlapped(EncoderState* const* states, std::size_t streamCount, const std::int16_t* const* samples,
                            std::size_t blockCount, std::uint8_t* const* frames, BlockKind kind);

// The same on a chosen path: SSE2, or AVX2 where the build has it and the
// processor too (false, doing nothing, where it has not). Both give the same
// results; tests run each.
enum class OverlapPath { kSse2, kAvx2 };
bool EncodeBlocksOverlappedWith(OverlapPath path, EncoderState* const* states, std::size_t streamCount,
                                const std::int16_t* const* samples, std::size_t blockCount,
                                std::uint8_t* const* frames, BlockKind kind);

#if PELORIN_ENCODER_HAVE_AVX2
// The AVX2 build of the pipeline, for processors that have AVX2 only.
void EncodeBlocksOverlappedAvx2(EncoderState* const* states, std::size_t streamCount,
                                const std::int16_t* const* samples, std::size_t blockCount,
                                std::uint8_t* const* frames, BlockKind kind);
#endif
#endif

}  // namespace pelorin
