// Blocks from samples to code words and frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder_state.h"

namespace pelorin {

// What the analysis hands the quantiser: the chosen predictor and shift and
// that predictor's residuals.
struct AnalysedBlock {
    double residuals[PELORIN_BLOCK_SAMPLES];
    int predictor;
    int shift;
};

// Conditions and analyses one block, moving the sample history of the state
// on (the error history is the quantiser's).
void AnalyseSamples(EncoderState& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES], AnalysedBlock& block);

// Conditions, analyses and quantises one block, moving both histories of the
// state on. The block kind plays no part here.
void EncodeBlock(EncoderState& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES],
                 std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift);

// EncodeBlock and PackFrame over blockCount consecutive blocks and frames of
// each of streamCount independent streams (1 to kMaxInterleavedStreams; any
// other count does nothing). The streams go block by block in step, their
// quantisers interleaved (and, with a vector unit, each block's analysis beside the
// quantiser of the block before it: overlapped_blocks.h); each stream's
// frames are those it gets alone.
inline constexpr std::size_t kMaxInterleavedStreams = 4;
void EncodeBlocksInterleaved(EncoderState* const* states, std::size_t streamCount,
                             const std::int16_t* const* samples, std::size_t blockCount, std::uint8_t* const* frames,
                             BlockKind kind);

}  // namespace pelorin
