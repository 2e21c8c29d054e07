#include "overlapped_blocks.h"

#include "overlapped_pipeline.h"

#if defined(__FAST_MATH__)
#error "the encoder must not be compiled with fast-math: its frames depend on exact IEEE arithmetic"
#endif

#if PELORIN_ENCODER_SSE2

namespace pelorin {
namespace {

#if PELORIN_ENCODER_HAVE_AVX2
bool ProcessorHasAvx2() {
    // Also checks that the system saves the 256-bit registers.
    return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

bool EncodeBlocksOverlappedWith(OverlapPath path, EncoderState* const* states, std::size_t streamCount,
                                const std::int16_t* const* samples, std::size_t blockCount,
                                std::uint8_t* const* frames, BlockKind kind) {
    switch (path) {
        case OverlapPath::kSse2:
            overlapped::EncodeOverlapped(states, streamCount, samples, blockCount, frames, kind);
            return true;
        case OverlapPath::kAvx2:
#if PELORIN_ENCODER_HAVE_AVX2
            if (!ProcessorHasAvx2()) return false;
            EncodeBlocksOverlappedAvx2(states, streamCount, samples, blockCount, frames, kind);
            return true;
#else
            return false;
#endif
    }
    return false;
}

void EncodeBlocksOverlapped(EncoderState* const* states, std::size_t streamCount, const std::int16_t* const* samples,
                            std::size_t blockCount, std::uint8_t* const* frames, BlockKind kind) {
    if (!EncodeBlocksOverlappedWith(OverlapPath::kAvx2, states, streamCount, samples, blockCount, frames, kind)) {
        EncodeBlocksOverlappedWith(OverlapPath::kSse2, states, streamCount, samples, blockCount, frames, kind);
    }
}

}  // namespace pelorin

#endif
