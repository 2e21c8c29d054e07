// The quality settings must not touch the heap either: every operator new is
// counted while streams are encoded at each setting.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

#include "pelorin.h"

namespace {
// Raised only around the encoding loop, so allocations made before or after it are not counted.
bool counting = false;
long allocations = 0;
}  // namespace

// Replaces the global operator for the whole program; the default array and nothrow forms forward
// here, but direct malloc calls go uncounted.
void* operator new(std::size_t size) {
    if (counting) ++allocations;
    // malloc(0) may return null, which would be mistaken for exhaustion.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main() {
    static std::int16_t samples[40 * PELORIN_BLOCK_SAMPLES];
    for (std::size_t n = 0; n < std::size(samples); ++n) {
        // Wraps into the full 16-bit range: n = 0 gives -32768, n = 9 gives 71271 % 65536 - 32768
        // = -27033.
        samples[n] = static_cast<std::int16_t>(static_cast<int>((n * 7919u) % 65536u) - 32768);
    }
    static std::uint8_t frames[40 * PELORIN_FRAME_BYTES];

    counting = true;
    for (PelorinQuality quality : {PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        PelorinQualityEncoder encoder;
        PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL);
        PelorinQualityEncoderBlocks(&encoder, samples, 39, frames, PELORIN_KIND_FLAGS_00);
        // Continues the same stream through the single-block call, reusing the first input block
        // and filling the last of the 40 frame slots.
        PelorinQualityEncoderBlock(&encoder, samples, frames + 39 * PELORIN_FRAME_BYTES, PELORIN_KIND_FLAGS_01);
    }
    counting = false;

    if (allocations != 0) {
        std::printf("the quality encoder allocated %ld times\n", allocations);
        return 1;
    }
    std::puts("no allocation at any quality");
    return 0;
}
