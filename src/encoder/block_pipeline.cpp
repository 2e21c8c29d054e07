/*
 * Turns blocks of 16-bit samples into 16-byte frames by analysing, quantising and packing them.
 * Both histories live in the stream's state and carry over from block to block, so a stream's
 * blocks must arrive in order. The single-block entry points go through EncodeBlock, and those
 * taking a block count through EncodeBlocksInterleaved.
 */
#include "block_pipeline.h"

#include "block_analysis.h"
#include "format/frame_layout.h"
#include "overlapped_blocks.h"
#include "quantiser.h"

namespace pelorin {

void AnalyseSamples(EncoderState& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES], AnalysedBlock& block) {
    std::int32_t conditioned[PELORIN_BLOCK_SAMPLES];
    ConditionSamples(samples, conditioned);
    // The state's history receives the clamped values: an input of 32767 is analysed as 30719 and
    // also predicts the next block as 30719.
    AnalyseBlock(state, conditioned, block.residuals, block.predictor, block.shift);
}

void EncodeBlock(EncoderState& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES],
                 std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift) {
    AnalysedBlock block;
    AnalyseSamples(state, samples, block);
    QuantiseBlock(state, block.residuals, codeWords, block.predictor, block.shift);
    predictor = block.predictor;
    shift = block.shift;
}

void EncodeBlocksInterleaved(EncoderState* const* states, std::size_t streamCount,
                             const std::int16_t* const* samples, std::size_t blockCount, std::uint8_t* const* frames,
                             BlockKind kind) {
    // The arrays below hold four streams, so a larger count would overrun them. On this return no
    // frame is written and no state moves.
    if (streamCount < 1 || streamCount > kMaxInterleavedStreams) return;
#if PELORIN_HAS_VECTOR_UNIT
    // The same steps, with each block's analysis beside the quantiser of the
    // block before it.
    EncodeBlocksOverlapped(states, streamCount, samples, blockCount, frames, kind);
#else
    // Blocks form the outer loop because a block's quantiser starts from the errors its
    // predecessor left in the same state.
    for (std::size_t block = 0; block < blockCount; ++block) {
        AnalysedBlock analysed[kMaxInterleavedStreams];
        std::int16_t codeWords[kMaxInterleavedStreams][PELORIN_BLOCK_SAMPLES];
        QuantiserInput streams[kMaxInterleavedStreams];
        for (std::size_t k = 0; k < streamCount; ++k) {
            // With 28 samples to a block, block 2 reads from sample 56 and its frame starts at
            // byte 32.
            AnalyseSamples(*states[k], samples[k] + block * PELORIN_BLOCK_SAMPLES, analysed[k]);
            // These entries point into analysed and codeWords, which must outlive the quantiser
            // call.
            streams[k] = {states[k], analysed[k].residuals, analysed[k].predictor, analysed[k].shift, codeWords[k]};
        }
        QuantiseBlocksInterleaved(streams, streamCount);
        for (std::size_t k = 0; k < streamCount; ++k) {
            PackFrame(analysed[k].predictor, analysed[k].shift, kind, codeWords[k],
                      frames[k] + block * PELORIN_FRAME_BYTES);
        }
    }
#endif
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
    // The address of each parameter serves as an array of one stream.
    pelorin::EncodeBlocksInterleaved(&encoder, 1, &samples, blockCount, &frames, kind);
}

extern "C" void PelorinEncoderBlocksInterleaved(PelorinEncoder* const* encoders, size_t streamCount,
                                                const int16_t* const* samples, size_t blockCount,
                                                uint8_t* const* frames, BlockKind kind) {
    pelorin::EncodeBlocksInterleaved(encoders, streamCount, samples, blockCount, frames, kind);
}

extern "C" void Pelorin(const int16_t* samples, uint16_t* frame, BlockKind kind) {
    // Every caller shares this one state, so calls must not run concurrently.
    PelorinEncoderBlock(&pelorin::ProcessEncoderState(), samples, reinterpret_cast<std::uint8_t*>(frame), kind);
}
