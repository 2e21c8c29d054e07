// Encoding must not touch the heap: every operator new is counted while
// streams are encoded at every quality setting and decoded. The plain and the
// aligned forms are replaced; the array and nothrow forms call one of them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <iterator>

#include "pelorin.h"

namespace {
// Only allocations made while this is true count, which keeps program start-up and the final
// report out of the total.
bool counting = false;
long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    // malloc may return null for size 0, but operator new must return a non-null pointer, so an
    // empty request takes one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so each replaced delete has to hand it
// to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// For types aligned beyond what malloc guarantees (a vector of lanes, say).
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (counting) ++allocations;
    // For 40 bytes at alignment 32, the rounding below gives (40 + 31) / 32 * 32 = 64. Size 0
    // counts as 1 and so takes one full alignment unit.
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

int main() {
    static std::int16_t samples[64 * PELORIN_BLOCK_SAMPLES];
    for (std::size_t n = 0; n < std::size(samples); ++n) {
        // The remainder lies in 0..65535, so subtracting 32768 spreads the samples over the whole
        // 16-bit range: n = 1 gives -24849.
        samples[n] = static_cast<std::int16_t>(static_cast<int>((n * 7919u) % 65536u) - 32768);
    }
    // Room for 64 block frames and the end frame after them.
    static std::uint8_t frames[65 * PELORIN_FRAME_BYTES];
    std::int16_t decoded[PELORIN_BLOCK_SAMPLES];

    counting = true;
    PelorinEncoder encoder;
    PelorinEncoderReset(&encoder);
    PelorinEncoderInit(&encoder, PELORIN_WEIGHTING_EQUAL);
    PelorinEncoderBlocks(&encoder, samples, 64, frames, PELORIN_KIND_FLAGS_00);
    PelorinEncoderFin(frames + 64 * PELORIN_FRAME_BYTES);
    PelorinEncoder side[4];
    PelorinEncoder* sidePointers[4];
    const std::int16_t* sideSamples[4];
    std::uint8_t* sideFrames[4];
    for (int k = 0; k < 4; ++k) {
        PelorinEncoderReset(&side[k]);
        sidePointers[k] = &side[k];
        // Each stream takes its own 16 blocks, so stream 3 covers blocks 48 to 63 and the four
        // together overwrite the first 64 frames. The end frame at index 64 stays in place for the
        // decoding loop.
        sideSamples[k] = samples + 16 * k * PELORIN_BLOCK_SAMPLES;
        sideFrames[k] = frames + 16 * k * PELORIN_FRAME_BYTES;
    }
    PelorinEncoderBlocksInterleaved(sidePointers, 4, sideSamples, 16, sideFrames, PELORIN_KIND_FLAGS_00);
    // From here the process-wide entry points are covered too.
    PelorinInit(PELORIN_WEIGHTING_PENALISE_1_4);
    alignas(2) std::uint16_t frame[8];
    Pelorin(samples, frame, PELORIN_KIND_FLAGS_01);
    PelorinFin(frame);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    for (int block = 0; block < 65; ++block) {
        PelorinDecodeFrame(&decoder, frames + block * PELORIN_FRAME_BYTES, decoded, nullptr);
    }
    // Each quality starts its own encoder on the stack. 63 blocks go through the buffer call and
    // one through the single-block call, filling 64 frames, so both entry points are counted at
    // each setting.
    for (PelorinQuality quality : {PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        PelorinQualityEncoder qualityEncoder;
        PelorinQualityEncoderStart(&qualityEncoder, quality, PELORIN_WEIGHTING_EQUAL);
        PelorinQualityEncoderBlocks(&qualityEncoder, samples, 63, frames, PELORIN_KIND_FLAGS_00);
        PelorinQualityEncoderBlock(&qualityEncoder, samples, frames + 63 * PELORIN_FRAME_BYTES, PELORIN_KIND_FLAGS_01);
    }
    // Counting stops before any output, so only codec calls can affect the result.
    counting = false;

    if (allocations != 0) {
        std::printf("encoding and decoding allocated %ld times\n", allocations);
        return 1;
    }
    std::puts("no allocation while encoding or decoding");
    return 0;
}
