// Helpers shared by the test files: building blocks and reading frames.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pelorin.h"

namespace pelorin::test {

using Block = std::array<std::int16_t, PELORIN_BLOCK_SAMPLES>;
using Frame = std::array<std::uint8_t, PELORIN_FRAME_BYTES>;

inline Block Constant(std::int16_t level) {
    Block block;
    block.fill(level);
    return block;
}

// start, start + step, start + 2 * step, ...
inline Block Ramp(int start, int step) {
    Block block;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) block[n] = static_cast<std::int16_t>(start + n * step);
    return block;
}

inline Block Alternating(std::int16_t first, std::int16_t second) {
    Block block;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) block[n] = n % 2 == 0 ? first : second;
    return block;
}

// Frames as upper-case hex bytes separated by spaces, the way they are quoted.
inline std::string Hex(const Frame& frame) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : frame) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// "0C 00" followed by the same byte fourteen times.
inline std::string HeaderThen(const std::string& header, const std::string& codeByte) {
    std::string text = header;
    for (int i = 0; i < 14; ++i) text += " " + codeByte;
    return text;
}

inline Frame EncodeWith(PelorinEncoder& encoder, const Block& block, BlockKind kind = PELORIN_KIND_FLAGS_00) {
    Frame frame{};
    PelorinEncoderBlock(&encoder, block.data(), frame.data(), kind);
    return frame;
}

inline PelorinEncoder FreshEncoder(WeightingMode mode) {
    PelorinEncoder encoder;
    PelorinEncoderReset(&encoder);
    PelorinEncoderInit(&encoder, mode);
    return encoder;
}

}  // namespace pelorin::test
