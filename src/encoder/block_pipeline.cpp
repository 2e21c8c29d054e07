#include "block_pipeline.h"

#include "block_analysis.h"
#include "format/frame_layout.h"
#include "quantiser.h"

namespace pelorin {

void EncodeBlock(EncoderState& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES],
                 std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift) {
    std::int32_t conditioned[PELORIN_BLOCK_SAMPLES];
    double residuals[PELORIN_BLOCK_SAMPLES];
    ConditionSamples(samples, conditioned);
    AnalyseBlock(state, conditioned, residuals, predictor, shift);
    QuantiseBlock(state, residuals, codeWords, predictor, shift);
}

}  // namespace pelorin

extern "C" void PelorinEncoderBlock(PelorinEncoder* encoder, const int16_t* samples, uint8_t* frame, BlockKind kind) {
    std::int16_t codeWords[PELORIN_BLOCK_SAMPLES];
    int predictor = 0;
    int shift = 0;
    pelorin::EncodeBlock(*encoder, samples, codeWords, predictor, shift);
    pelorin::PackFrame(predictor, shift, kind, codeWords, frame);
}

extern "C" void PelorinEncoderBlocks(PelorinEncoder* encoder, const int16_t* samples, size_t blockCount,
                                     uint8_t* frames, BlockKind kind) {
    for (size_t block = 0; block < blockCount; ++block) {
        PelorinEncoderBlock(encoder, samples + block * PELORIN_BLOCK_SAMPLES, frames + block * PELORIN_FRAME_BYTES,
                            kind);
    }
}

extern "C" void Pelorin(const int16_t* samples, uint16_t* frame, BlockKind kind) {
    PelorinEncoderBlock(&pelorin::ProcessEncoderState(), samples, reinterpret_cast<std::uint8_t*>(frame), kind);
}
