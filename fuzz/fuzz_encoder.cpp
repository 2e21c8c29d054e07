// Random sample streams, weighting modes (valid or not) and block kinds (in
// range or not) through the encoder. Beyond not crashing: the caller-owned
// encoder, its whole-buffer form and the process-wide entry points write the
// same frames, and every frame decodes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelorin.h"

namespace {

// Bytes 0 and 1 of a frame keep the buffer's contents for a kind outside
// 0 to 4, so every buffer starts with the same filler (a valid header).
constexpr std::uint8_t kFiller = 0x2C;

void CheckDecodes(PelorinDecoder& decoder, const std::uint8_t* frame) {
    std::int16_t samples[PELORIN_BLOCK_SAMPLES];
    const PelorinDecodeStatus status = PelorinDecodeFrame(&decoder, frame, samples, nullptr);
    if (status != PELORIN_DECODE_SAMPLES && status != PELORIN_DECODE_END) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto mode = input.ConsumeIntegral<WeightingMode>();
    // Some inputs keep one kind for the whole stream, so the whole-buffer
    // call can be held against the others.
    const bool oneKind = input.ConsumeBool();
    const auto sharedKind = input.ConsumeIntegralInRange<BlockKind>(-2, 6);

    PelorinEncoder encoder;
    PelorinEncoderReset(&encoder);
    PelorinEncoderInit(&encoder, mode);
    // An invalid mode keeps the weights of the last valid one, which for the
    // process-wide stream would come from the previous input: start it from
    // equal weights, as a freshly reset encoder does.
    PelorinInit(PELORIN_WEIGHTING_EQUAL);
    PelorinInit(mode);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);

    std::vector<std::int16_t> stream;
    std::vector<std::uint8_t> frames;
    while (input.remaining_bytes() > 0) {
        const BlockKind kind = oneKind ? sharedKind : input.ConsumeIntegral<BlockKind>();
        std::int16_t samples[PELORIN_BLOCK_SAMPLES] = {};
        for (auto& sample : samples) sample = input.ConsumeIntegral<std::int16_t>();
        stream.insert(stream.end(), samples, samples + PELORIN_BLOCK_SAMPLES);

        std::uint8_t frame[PELORIN_FRAME_BYTES];
        std::memset(frame, kFiller, sizeof frame);
        PelorinEncoderBlock(&encoder, samples, frame, kind);
        alignas(2) std::uint16_t words[8];
        std::memset(words, kFiller, sizeof words);
        Pelorin(samples, words, kind);
        if (std::memcmp(frame, words, sizeof frame) != 0) std::abort();
        CheckDecodes(decoder, frame);
        frames.insert(frames.end(), frame, frame + PELORIN_FRAME_BYTES);
    }

    if (oneKind) {
        PelorinEncoder whole;
        PelorinEncoderReset(&whole);
        PelorinEncoderInit(&whole, mode);
        std::vector<std::uint8_t> wholeFrames(frames.size(), kFiller);
        PelorinEncoderBlocks(&whole, stream.data(), stream.size() / PELORIN_BLOCK_SAMPLES, wholeFrames.data(),
                             sharedKind);
        if (wholeFrames != frames || std::memcmp(&whole, &encoder, sizeof whole) != 0) std::abort();
    }

    std::uint8_t end[PELORIN_FRAME_BYTES];
    PelorinEncoderFin(end);
    std::int16_t samples[PELORIN_BLOCK_SAMPLES];
    if (PelorinDecodeFrame(&decoder, end, samples, nullptr) != PELORIN_DECODE_END) std::abort();
    return 0;
}
