// The searches of HIGH and MAX with noise shaping on: each block is coded to
// the least error through the weighting filter of noise_shaping.h rather than
// the least plain error. The predictor and shift pairs worth trying come from
// the plain lanes; the codes are then chosen with the filter's feedback, each
// trial carrying the errors it leaves. MAX carries its ways of coding the
// stream ahead as the plain search does (max_streams.h), each with the
// errors it left, and decides, holds and flushes its blocks alike. Where the
// filter is flat the weighted error is the plain one, and both run the plain
// searches.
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
// drops, a segment's lead-in, are not), as WriteMax does.
std::size_t WriteShapedMax(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                           std::uint8_t* frames, LaneKernel kernel);

// Before MAX's search is flushed: the stream as decided becomes its best
// stream, whose errors the search, started again, goes on from.
void SettleShapedMax(QualityState& state);

}  // namespace pelorin::quality
