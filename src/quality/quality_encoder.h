// The quality encoder behind the public calls, with the lane kernel as an
// argument so that tests can run every kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "candidate_lanes.h"
#include "pelorin.h"

namespace pelorin::quality {

// The block kinds of one call: the same for every block, or one per block.
// The kind only ever reaches the packing of a frame, never the search.
struct BlockKinds {
    const BlockKind* each = nullptr;
    BlockKind all = PELORIN_KIND_FLAGS_00;
    BlockKind operator[](std::size_t block) const { return each != nullptr ? each[block] : all; }
};

// PelorinQualityEncoderBlocks with a given kernel.
void EncodeBlocks(PelorinQualityEncoder& encoder, const std::int16_t* samples, std::size_t blockCount,
                  std::uint8_t* frames, BlockKinds kinds, LaneKernel kernel);

}  // namespace pelorin::quality
