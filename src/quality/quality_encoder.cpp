#include "quality_encoder.h"

#include "format/frame_layout.h"
#include "block_search.h"
#include "kernels.h"
#include "max_search.h"

namespace pelorin::quality {
namespace {

void PackChoice(const BlockChoice& choice, BlockKind kind, std::uint8_t* frame) {
    std::int16_t codeWords[PELORIN_BLOCK_SAMPLES];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) codeWords[n] = static_cast<std::int16_t>(choice.codes[n] * 4096);
    PackFrame(choice.predictor, choice.shift, kind, codeWords, frame);
}

void EncodeHigh(PelorinQualityEncoder& encoder, const std::int16_t* samples, std::size_t blockCount,
                std::uint8_t* frames, BlockKinds kinds, LaneKernel kernel) {
    CandidateLanes lanes;
    PrepareLanes(lanes, encoder.reference.predictorWeights);
    DecoderHistory history{static_cast<std::int32_t>(encoder.lastOutput), static_cast<std::int32_t>(encoder.secondLastOutput)};
    for (std::size_t block = 0; block < blockCount; ++block) {
        std::int32_t input[PELORIN_BLOCK_SAMPLES];
        WidenBlock(samples + block * PELORIN_BLOCK_SAMPLES, input);
        BlockChoice choice;
        ChooseHigh(input, history, kernel, lanes, choice);
        PackChoice(choice, kinds[block], frames + block * PELORIN_FRAME_BYTES);
        history = choice.end;
    }
    encoder.lastOutput = history.last;
    encoder.secondLastOutput = history.secondLast;
}

}  // namespace

void EncodeBlocks(PelorinQualityEncoder& encoder, const std::int16_t* samples, std::size_t blockCount,
                  std::uint8_t* frames, BlockKinds kinds, LaneKernel kernel) {
    switch (encoder.quality) {
        case PELORIN_QUALITY_HIGH:
            EncodeHigh(encoder, samples, blockCount, frames, kinds, kernel);
            break;
        case PELORIN_QUALITY_MAX:
            EncodeMax(encoder, samples, blockCount, frames, kinds, kernel);
            break;
        default:
            for (std::size_t block = 0; block < blockCount; ++block) {
                PelorinEncoderBlock(&encoder.reference, samples + block * PELORIN_BLOCK_SAMPLES,
                                    frames + block * PELORIN_FRAME_BYTES, kinds[block]);
            }
            break;
    }
}

}  // namespace pelorin::quality

extern "C" int PelorinQualityEncoderStart(PelorinQualityEncoder* encoder, PelorinQuality quality, WeightingMode mode) {
    if (quality != PELORIN_QUALITY_REFERENCE && quality != PELORIN_QUALITY_HIGH && quality != PELORIN_QUALITY_MAX) {
        return -1;
    }
    PelorinEncoderReset(&encoder->reference);
    PelorinEncoderInit(&encoder->reference, mode);
    encoder->lastOutput = 0.0;
    encoder->secondLastOutput = 0.0;
    encoder->quality = quality;
    return 0;
}

extern "C" void PelorinQualityEncoderBlocks(PelorinQualityEncoder* encoder, const int16_t* samples, size_t blockCount,
                                            uint8_t* frames, BlockKind kind) {
    pelorin::quality::EncodeBlocks(*encoder, samples, blockCount, frames, {nullptr, kind},
                                   pelorin::quality::FastestKernel());
}

extern "C" void PelorinQualityEncoderBlocksWithKinds(PelorinQualityEncoder* encoder, const int16_t* samples,
                                                     size_t blockCount, uint8_t* frames, const BlockKind* kinds) {
    pelorin::quality::EncodeBlocks(*encoder, samples, blockCount, frames, {kinds, PELORIN_KIND_FLAGS_00},
                                   pelorin::quality::FastestKernel());
}

extern "C" void PelorinQualityEncoderBlock(PelorinQualityEncoder* encoder, const int16_t* samples, uint8_t* frame,
                                           BlockKind kind) {
    PelorinQualityEncoderBlocks(encoder, samples, 1, frame, kind);
}

// Until the max search keeps its look-ahead between calls, every call decides
// all of its blocks, so nothing is ever held back.
extern "C" size_t PelorinQualityEncoderWrite(PelorinQualityEncoder* encoder, const int16_t* samples,
                                             size_t blockCount, const BlockKind* kinds, uint8_t* frames) {
    pelorin::quality::EncodeBlocks(*encoder, samples, blockCount, frames, {kinds, PELORIN_KIND_FLAGS_00},
                                   pelorin::quality::FastestKernel());
    return blockCount;
}

extern "C" size_t PelorinQualityEncoderFlush(PelorinQualityEncoder*, uint8_t*) { return 0; }

extern "C" int PelorinQualityEncodeSegment(PelorinQuality quality, WeightingMode mode, const int16_t* samples,
                                           size_t leadBlocks, size_t blockCount, const BlockKind* kinds,
                                           uint8_t* frames) {
    if (mode < PELORIN_WEIGHTING_EQUAL || mode > PELORIN_WEIGHTING_PENALISE_1_4) return -1;
    PelorinQualityEncoder encoder;
    if (PelorinQualityEncoderStart(&encoder, quality, mode) != 0) return -1;
    // The lead-in's frames are thrown away; only the decoder state it leads to is kept.
    const int16_t* lead = samples - leadBlocks * PELORIN_BLOCK_SAMPLES;
    for (size_t block = 0; block < leadBlocks; ++block) {
        uint8_t discarded[PELORIN_FRAME_BYTES];
        PelorinQualityEncoderBlock(&encoder, lead + block * PELORIN_BLOCK_SAMPLES, discarded, PELORIN_KIND_FLAGS_00);
    }
    if (kinds != nullptr) {
        PelorinQualityEncoderBlocksWithKinds(&encoder, samples, blockCount, frames, kinds);
    } else {
        PelorinQualityEncoderBlocks(&encoder, samples, blockCount, frames, PELORIN_KIND_FLAGS_00);
    }
    return 0;
}
