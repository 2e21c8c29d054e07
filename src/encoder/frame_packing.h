// Placing predictor, shift, flags and codes into a 16-byte frame.
#pragma once

#include <cstdint>

#include "pelorin.h"

namespace pelorin {

// Writes word 0 from the kind's flags byte, predictor and shift (each masked
// to 4 bits), or leaves bytes 0 and 1 alone for a kind outside 0..4; then
// bytes 2..15 from bits 12-15 of the 28 code words.
void PackFrame(int predictor, int shift, BlockKind kind, const std::int16_t codeWords[PELORIN_BLOCK_SAMPLES],
               std::uint8_t frame[PELORIN_FRAME_BYTES]);

// 00 07 followed by fourteen bytes 77.
void WriteEndFrame(std::uint8_t frame[PELORIN_FRAME_BYTES]);

}  // namespace pelorin
