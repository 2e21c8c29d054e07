// The searches of HIGH and MAX with noise shaping on: each block is coded to
// the least error through the weighting filter of noise_shaping.h rather than
// the least plain error. The predictor and shift pairs worth trying come from
// the plain lanes; the codes are then chosen with the filter's feedback, each
// trial carrying the errors it leaves. A block is decided when searched, so
// MAX's segments need no held blocks: a segment's start flushes nothing and
// its lead-in runs from an empty window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quality_encoder.h"

namespace pelorin::quality {

struct QualityState;

// HIGH with shaping: blockCount frames written.
void EncodeShapedHigh(QualityState& state, const std::int16_t* samples, std::size_t blockCount, std::uint8_t* frames,
                      BlockKinds kinds, LaneKernel kernel);

// MAX with shaping: returns the frames written (those of blocks the search
// drops, a segment's lead-in, are not).
std::size_t WriteShapedMax(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                           std::uint8_t* frames, LaneKernel kernel);

}  // namespace pelorin::quality
