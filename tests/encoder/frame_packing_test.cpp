// Frame layout: header word, flags by block kind, code nibbles.
#include <gtest/gtest.h>

#include <cstring>

#include "format/frame_layout.h"
#include "../support/test_support.h"

namespace pelorin::test {
namespace {

using CodeWords = std::array<std::int16_t, PELORIN_BLOCK_SAMPLES>;

// Multiplying by 4096 puts each code in bits 12-15 of its word: 7 becomes 0x7000 and -1 becomes
// 0xF000. Words past the list stay zero, so their nibbles pack as 0. The list must not be longer
// than a block, as the index is not checked.
CodeWords Codes(std::initializer_list<int> leading) {
    CodeWords words{};
    std::size_t n = 0;
    for (int code : leading) words[n++] = static_cast<std::int16_t>(code * 4096);
    return words;
}

// A nonzero fill shows which bytes PackFrame leaves unwritten.
Frame Packed(int predictor, int shift, BlockKind kind, const CodeWords& words, std::uint8_t fill = 0) {
    Frame frame;
    frame.fill(fill);
    PackFrame(predictor, shift, kind, words.data(), frame.data());
    return frame;
}

// Byte 0 holds the predictor in its high nibble and the shift in its low one, so 3 and 9 give
// 0x39. The flags do not follow the order of the kinds: kind 2 gives 0x06, kind 3 gives 0x02.
TEST(PackFrame, PlacesPredictorShiftAndFlags) {
    const struct {
        int predictor, shift;
        BlockKind kind;
        std::uint8_t byte0, byte1;
    } cases[] = {
        {3, 9, 2, 0x39, 0x06}, {0, 12, 0, 0x0C, 0x00}, {4, 0, 1, 0x40, 0x01},
        {2, 7, 3, 0x27, 0x02}, {1, 5, 4, 0x15, 0x03},
    };
    for (const auto& c : cases) {
        const Frame frame = Packed(c.predictor, c.shift, c.kind, Codes({}));
        EXPECT_EQ(frame[0], c.byte0);
        EXPECT_EQ(frame[1], c.byte1);
    }
}

TEST(PackFrame, PacksCodesLowNibbleFirst) {
    EXPECT_EQ(Hex(Packed(0, 0, 0, Codes({0, 1, 2, 3}))).substr(6, 5), "10 32");
    EXPECT_EQ(Hex(Packed(0, 0, 0, Codes({-1, 7}))).substr(6, 2), "7F");
    // Only bits 12-15 count: 0x7FFF is code 7, -32768 is code -8.
    CodeWords words{};
    // Words 26 and 27 share the last byte, the even one in the low nibble: 7 and 8 make 0x87.
    words[26] = 0x7FFF;
    words[27] = -32768;
    words[0] = 0x0FFF;  // low bits alone are code 0
    const Frame frame = Packed(0, 0, 0, words);
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame[15], 0x87);
}

TEST(PackFrame, AKindOutsideTheTableLeavesTheHeaderBytes) {
    // 256 would pass for kind 0 if it were cut to eight bits, and the negative kinds test the
    // lower bound.
    for (BlockKind kind : {BlockKind{5}, BlockKind{-1}, BlockKind{256}, BlockKind{INT16_MIN}}) {
        const Frame frame = Packed(2, 5, kind, Codes({4, 4}), 0xAA);
        EXPECT_EQ(frame[0], 0xAA) << kind;
        EXPECT_EQ(frame[1], 0xAA) << kind;
        EXPECT_EQ(frame[2], 0x44) << kind;
    }
}

TEST(BlockKind, ChangesOnlyTheFlagsByte) {
    const std::uint8_t flags[] = {0x00, 0x01, 0x06, 0x02, 0x03};
    const Block block = Ramp(-9000, 613);
    for (BlockKind kind = 0; kind <= 4; ++kind) {
        // Both encoders take the same first block, so the compared block starts from equal,
        // non-fresh history.
        PelorinEncoder plain = FreshEncoder(1), kinded = FreshEncoder(1);
        EncodeWith(plain, Constant(2500));
        EncodeWith(kinded, Constant(2500));
        Frame expected = EncodeWith(plain, block);
        expected[1] = flags[kind];
        EXPECT_EQ(Hex(EncodeWith(kinded, block, kind)), Hex(expected));
    }
}

TEST(BlockKind, AnUnknownKindStillEncodesAndAdvancesTheStream) {
    for (BlockKind kind : {BlockKind{5}, BlockKind{-1}, BlockKind{256}}) {
        PelorinEncoder encoder = FreshEncoder(1);
        Frame frame;
        frame.fill(0xAA);
        PelorinEncoderBlock(&encoder, Constant(1000).data(), frame.data(), kind);
        EXPECT_EQ(Hex(frame), HeaderThen("AA AA", "44"));
        // A stream that had not advanced would give the first block's codes again, all 4.
        EXPECT_EQ(Hex(EncodeWith(encoder, Constant(1000))), "2A 00 7E 36 53 34 54 43 44 34 45 43 35 44 44 53");
    }
    // The same through the process-wide entry point, into 16-bit words.
    PelorinInit(1);
    alignas(2) std::uint16_t words[8];
    std::memset(words, 0xAA, sizeof words);
    Pelorin(Constant(1000).data(), words, 5);
    Frame frame;
    std::memcpy(frame.data(), words, sizeof words);
    EXPECT_EQ(Hex(frame), HeaderThen("AA AA", "44"));
}

TEST(EndFrame, IsTheSameInEveryState) {
    Frame frame;
    // The fill differs from every expected byte, so a byte left unwritten would fail the
    // comparison.
    frame.fill(0x5A);
    WriteEndFrame(frame.data());
    EXPECT_EQ(Hex(frame), HeaderThen("00 07", "77"));
}

}  // namespace
}  // namespace pelorin::test
