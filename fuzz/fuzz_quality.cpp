// Random sample streams through the high and max settings, whole buffers with
// a kind per block. Beyond not crashing: every frame decodes, the flags byte
// is the kind's, and the decoder's history after the stream is the one the
// encoder tracked.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pelorin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const PelorinQuality quality = input.ConsumeBool() ? PELORIN_QUALITY_MAX : PELORIN_QUALITY_HIGH;
    const auto mode = input.ConsumeIntegral<WeightingMode>();

    std::vector<std::int16_t> samples;
    std::vector<BlockKind> kinds;
    while (input.remaining_bytes() > 0) {
        // Kinds 0 to 4 only: the others leave the header to the caller.
        kinds.push_back(input.ConsumeIntegralInRange<BlockKind>(0, 4));
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) samples.push_back(input.ConsumeIntegral<std::int16_t>());
    }
    const std::size_t blocks = kinds.size();

    PelorinQualityEncoder encoder;
    if (PelorinQualityEncoderStart(&encoder, quality, mode) != 0) std::abort();
    std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
    PelorinQualityEncoderBlocksWithKinds(&encoder, samples.data(), blocks, frames.data(), kinds.data());

    static const std::uint8_t kFlags[5] = {0x00, 0x01, 0x06, 0x02, 0x03};
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::uint8_t* frame = frames.data() + block * PELORIN_FRAME_BYTES;
        if (frame[1] != kFlags[kinds[block]]) std::abort();
        std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
        if (PelorinDecodeFrame(&decoder, frame, decoded, nullptr) != PELORIN_DECODE_SAMPLES) std::abort();
    }
    if (decoder.lastOutput != encoder.lastOutput || decoder.secondLastOutput != encoder.secondLastOutput) std::abort();
    return 0;
}
