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

// The decoder's history after the first blockCount frames of a stream.
DecoderHistory HistoryAfter(const std::uint8_t* frames, std::size_t blockCount) {
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::int16_t samples[PELORIN_BLOCK_SAMPLES];
    for (std::size_t block = 0; block < blockCount; ++block) {
        PelorinDecodeFrame(&decoder, frames + block * PELORIN_FRAME_BYTES, samples, nullptr);
    }
    return {decoder.lastOutput, decoder.secondLastOutput};
}

bool SameHistory(const DecoderHistory& a, const DecoderHistory& b) {
    return a.last == b.last && a.secondLast == b.secondLast;
}

// One stream over the first blockCount blocks, entered again at firstBlock
// from entry when one is given.
void EncodePass(PelorinQualityEncoder& encoder, PelorinQuality quality, WeightingMode mode,
                const std::int16_t* samples, std::size_t blockCount, const BlockKind* kinds, std::size_t firstBlock,
                const DecoderHistory* entry, std::uint8_t* frames) {
    PelorinQualityEncoderStart(&encoder, quality, mode);
    if (entry != nullptr) {
        PelorinQualityEncoderSetReentry(&encoder, firstBlock, static_cast<std::int16_t>(entry->last),
                                        static_cast<std::int16_t>(entry->secondLast));
    }
    EncodeBlocks(encoder, samples, blockCount, frames, {kinds, PELORIN_KIND_FLAGS_00}, FastestKernel());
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
    if (quality == PELORIN_QUALITY_REFERENCE) {  // the re-entry changes nothing
        EncodePass(encoder, quality, mode, samples, blockCount, kinds, firstBlock, nullptr, frames);
        return 0;
    }
    // The history is found on passes over the blocks up to the section's end
    // and the look-ahead that decides them (MAX decides a block by the time
    // kMaxHeldBlocks more are given), with every header written, so that
    // the frames decode whatever the kinds.
    const std::size_t searched = std::min(blockCount, endBlock + static_cast<std::size_t>(kMaxHeldBlocks));
    EncodePass(encoder, quality, mode, samples, searched, nullptr, firstBlock, nullptr, frames);
    DecoderHistory entry = HistoryAfter(frames, endBlock);
    for (int pass = 1; pass < PELORIN_QUALITY_REPEAT_PASSES; ++pass) {
        EncodePass(encoder, quality, mode, samples, searched, nullptr, firstBlock, &entry, frames);
        const DecoderHistory found = HistoryAfter(frames, endBlock);
        if (SameHistory(found, entry)) break;
        entry = found;
    }
    EncodePass(encoder, quality, mode, samples, blockCount, kinds, firstBlock, &entry, frames);
    return 0;
}
