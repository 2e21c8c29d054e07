// The max setting: a search over the codes of each block, and over the ways
// of coding the stream, carried some blocks ahead before each is decided.
#pragma once

#include <cstddef>
#include <cstdint>

#include "candidate_lanes.h"
#include "pelorin.h"
#include "quality_encoder.h"

namespace pelorin::quality {

// PelorinQualityEncoderBlocks at the max setting, with a given kernel.
void EncodeMax(PelorinQualityEncoder& encoder, const std::int16_t* samples, std::size_t blockCount,
               std::uint8_t* frames, BlockKinds kinds, LaneKernel kernel);

}  // namespace pelorin::quality
