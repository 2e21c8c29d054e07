// The 16-byte frame: packing predictor, shift, flags and codes into it, and
// reading them back.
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

// The flags byte that closes a stream.
inline constexpr std::uint8_t kEndFrameFlags = 0x07;

// Byte 0 and 1 of a frame as they stand, not yet checked against the ranges
// a decoder accepts.
struct FrameHeader {
    int predictor;       // bits 4-7 of byte 0
    int shift;           // bits 0-3 of byte 0
    std::uint8_t flags;  // byte 1
};

inline FrameHeader UnpackHeader(const std::uint8_t frame[PELORIN_FRAME_BYTES]) {
    return {frame[0] >> 4, frame[0] & 0xF, frame[1]};
}

// The 28 signed 4-bit codes in sample order: the earlier sample of each
// byte sits in the low nibble.
inline void UnpackCodes(const std::uint8_t frame[PELORIN_FRAME_BYTES], int codes[PELORIN_BLOCK_SAMPLES]) {
    for (int k = 0; k < PELORIN_BLOCK_SAMPLES / 2; ++k) {
        const std::uint8_t byte = frame[2 + k];
        // Each nibble moved to the top of a signed byte, then shifted back
        // down arithmetically: its sign extended without a branch.
        codes[2 * k] = static_cast<std::int8_t>(byte << 4) >> 4;
        codes[2 * k + 1] = static_cast<std::int8_t>(byte & 0xF0) >> 4;
    }
}

}  // namespace pelorin
