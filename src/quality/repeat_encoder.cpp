// A whole sound with a repeated section: the history that ends the section
// depends on the frames, and the frames of the section's first blocks on
// that history, so the sound is encoded until the two agree.
#include <algorithm>

#include "kernels.h"
#include "max_search.h"
#include "quality_encoder.h"
#include "quality_state.h"

namespace pelorin::quality {
namespace {

// Blocks given to the encoder at a time while the history is searched for:
// the frames they decide are decoded at once from a small buffer.
constexpr std::size_t kSearchChunk = 48;

void Start(PelorinQualityEncoder& encoder, PelorinQuality quality, WeightingMode mode, std::size_t firstBlock,
           std::size_t endBlock, const DecoderHistory* entry) {
    PelorinQualityEncoderStart(&encoder, quality, mode);
    if (entry != nullptr) {
        PelorinQualityEncoderSetReentry(&encoder, firstBlock, static_cast<std::int16_t>(entry->last),
                                        static_cast<std::int16_t>(entry->secondLast));
        PelorinQualityEncoderSetSectionEnd(&encoder, endBlock);
    }
}

// The history that the stream's first endBlock frames leave the decoder
// with, entered again at firstBlock from entry when one is given. The frames
// go to a buffer of this pass's own, decoded as they are decided, with every
// header written; the caller's frames are not touched.
DecoderHistory HistoryAtSectionEnd(PelorinQualityEncoder& encoder, PelorinQuality quality, WeightingMode mode,
                                   const std::int16_t* samples, std::size_t blockCount, std::size_t firstBlock,
                                   std::size_t endBlock, const DecoderHistory* entry) {
    Start(encoder, quality, mode, firstBlock, endBlock, entry);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::uint8_t frames[(kSearchChunk + kMaxHeldBlocks + 1) * PELORIN_FRAME_BYTES];
    std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
    std::size_t given = 0;
    std::size_t decodedCount = 0;
    while (decodedCount < endBlock) {
        std::size_t written;
        if (given < blockCount) {
            const std::size_t count = std::min(kSearchChunk, blockCount - given);
            written = PelorinQualityEncoderWrite(&encoder, samples + given * PELORIN_BLOCK_SAMPLES, count, nullptr, frames);
            given += count;
        } else {
            written = PelorinQualityEncoderFlush(&encoder, frames);
        }
        for (std::size_t i = 0; i < written && decodedCount < endBlock; ++i, ++decodedCount) {
            PelorinDecodeFrame(&decoder, frames + i * PELORIN_FRAME_BYTES, decoded, nullptr);
        }
    }
    return {decoder.lastOutput, decoder.secondLastOutput};
}

}  // namespace
}  // namespace pelorin::quality

extern "C" int PelorinQualityEncodeRepeat(PelorinQuality quality, WeightingMode mode, const int16_t* samples,
                                          size_t blockCount, const BlockKind* kinds, size_t firstBlock,
                                          size_t endBlock, uint8_t* frames) {
    using namespace pelorin::quality;
    PelorinQualityEncoder encoder;
    if (PelorinQualityEncoderStart(&encoder, quality, mode) != 0) return -1;
    if (firstBlock >= endBlock || endBlock > blockCount) return -1;
    // At REFERENCE the re-entry changes nothing, so no history is needed.
    DecoderHistory entry = {0, 0};
    if (quality != PELORIN_QUALITY_REFERENCE) {
        entry = HistoryAtSectionEnd(encoder, quality, mode, samples, blockCount, firstBlock, endBlock, nullptr);
        // The blocks after a re-entry follow a new history, so the section
        // may end elsewhere; where no history reproduces itself within the
        // passes, the one whose section ends closest to it is kept.
        DecoderHistory kept = entry;
        double keptMiss = kInfinity;
        for (int pass = 1; pass < PELORIN_QUALITY_REPEAT_PASSES; ++pass) {
            const DecoderHistory found =
                HistoryAtSectionEnd(encoder, quality, mode, samples, blockCount, firstBlock, endBlock, &entry);
            const double missLast = found.last - entry.last;
            const double missSecondLast = found.secondLast - entry.secondLast;
            const double miss = missLast * missLast + missSecondLast * missSecondLast;
            if (miss < keptMiss) {
                kept = entry;
                keptMiss = miss;
            }
            if (miss == 0.0) break;
            entry = found;
        }
        entry = kept;
    }
    Start(encoder, quality, mode, firstBlock, endBlock, quality == PELORIN_QUALITY_REFERENCE ? nullptr : &entry);
    EncodeBlocks(encoder, samples, blockCount, frames, {kinds, PELORIN_KIND_FLAGS_00}, FastestKernel());
    return 0;
}
