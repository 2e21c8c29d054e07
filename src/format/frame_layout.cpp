#include "frame_layout.h"

#include "byte_order.h"

namespace pelorin {
namespace {

// Flags byte for block kinds 0..4.
constexpr std::uint8_t kFlagsByKind[5] = {0x00, 0x01, 0x06, 0x02, 0x03};

constexpr std::uint16_t kEndFrameHeader = 0x0700;
constexpr std::uint16_t kEndFrameCodes = 0x7777;

// Bits 12-15 of a code word as the code's 4-bit pattern.
constexpr std::uint16_t CodeNibble(std::int16_t codeWord) {
    return static_cast<std::uint16_t>((static_cast<std::uint16_t>(codeWord) >> 12) & 0xF);
}

}  // namespace

void PackFrame(int predictor, int shift, BlockKind kind, const std::int16_t codeWords[PELORIN_BLOCK_SAMPLES],
               std::uint8_t frame[PELORIN_FRAME_BYTES]) {
    if (kind >= 0 && kind <= 4) {
        const auto header = static_cast<std::uint16_t>(kFlagsByKind[kind] << 8 | (predictor & 0xF) << 4 | (shift & 0xF));
        StoreWordLE(frame, header);
    }
    for (int word = 0; word < 7; ++word) {
        const std::int16_t* codes = codeWords + 4 * word;
        const auto packed = static_cast<std::uint16_t>(CodeNibble(codes[0]) | CodeNibble(codes[1]) << 4 |
                                                       CodeNibble(codes[2]) << 8 | CodeNibble(codes[3]) << 12);
        StoreWordLE(frame + 2 + 2 * word, packed);
    }
}

void WriteEndFrame(std::uint8_t frame[PELORIN_FRAME_BYTES]) {
    StoreWordLE(frame, kEndFrameHeader);
    for (int word = 1; word < 8; ++word) StoreWordLE(frame + 2 * word, kEndFrameCodes);
}

}  // namespace pelorin

extern "C" void PelorinEncoderFin(uint8_t* frame) { pelorin::WriteEndFrame(frame); }

// The caller's frame is eight 16-bit words; the bytes are written one by one
// so that the words come out little-endian on any host.
extern "C" void PelorinFin(uint16_t* frame) { pelorin::WriteEndFrame(reinterpret_cast<std::uint8_t*>(frame)); }
