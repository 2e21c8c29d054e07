// The overlapped pipeline built for AVX2. This file alone is compiled with
// AVX2 (never with fused multiply-adds, which would change frames); it is
// called only where the processor has it. Its inline code lives in a
// namespace of its own (vector_unit.h), so none of it can stand in for a
// baseline function at link time.
#include "overlapped_blocks.h"

#if PELORIN_ENCODER_SSE2 && PELORIN_ENCODER_HAVE_AVX2

#if !defined(__AVX2__) || defined(__FAST_MATH__)
#error "this file must be compiled with AVX2 and without fast-math"
#endif

#include "overlapped_pipeline.h"

namespace pelorin {

void EncodeBlocksOverlappedAvx2(EncoderState* const* states, std::size_t streamCount,
                                const std::int16_t* const* samples, std::size_t blockCount,
                                std::uint8_t* const* frames, BlockKind kind) {
    overlapped::EncodeOverlapped(states, streamCount, samples, blockCount, frames, kind);
}

}  // namespace pelorin

#endif
