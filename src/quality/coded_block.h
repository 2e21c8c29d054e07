// A block as the quality searches decide it, and its frame: the one place
// where their codes become the bytes of a frame.
#pragma once

#include <cstdint>

#include "pelorin.h"

namespace pelorin::quality {

// Packs codes (-8 to 7, one per sample) with the predictor and shift into a
// frame with the flags byte of kind (bytes 0 and 1 left alone for a kind
// outside 0 to 4).
void PackCodes(int predictor, int shift, const std::int8_t codes[PELORIN_BLOCK_SAMPLES], BlockKind kind,
               std::uint8_t frame[PELORIN_FRAME_BYTES]);

}  // namespace pelorin::quality
