// Whole streams whose frames are known byte for byte, run through both the
// process-wide entry points and a caller-owned encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "../support/test_support.h"

namespace pelorin::test {
namespace {

struct QuotedStream {
    const char* name;
    WeightingMode mode;
    std::vector<Block> blocks;
    std::string lastFrame;  // frame of the last block
};

std::vector<QuotedStream> QuotedStreams() {
    const Block ramp = Ramp(0, 1000);
    return {
        {"silence", 1, {Constant(0)}, HeaderThen("0C 00", "00")},
        {"level_1000", 1, {Constant(1000)}, HeaderThen("04 00", "44")},
        {"level_1000_mode_4", 4, {Constant(1000)}, HeaderThen("04 00", "44")},
        {"second_block_of_1000", 1, {Constant(1000), Constant(1000)},
         "2A 00 7E 36 53 34 54 43 44 34 45 43 35 44 44 53"},
        {"alternating_20000", 1, {Alternating(20000, -20000)}, HeaderThen("00 00", "B5")},
        {"full_scale_positive", 1, {Constant(32767)}, HeaderThen("00 00", "77")},
        {"top_of_range", 1, {Constant(30719)}, HeaderThen("00 00", "77")},
        {"ramp_mode_1", 1, {ramp}, "24 00 40 01 02 02 12 21 11 22 21 12 13 32 31 32"},
        {"ramp_mode_4", 4, {ramp}, "00 00 00 10 11 21 22 32 33 43 44 54 55 65 66 76"},
        // The second block clips a positive code and feeds back from 0x7FFF.
        {"clipped_positive_feedback", 1, {Constant(10000), Constant(10000)},
         "27 00 7E 57 54 55 45 46 55 55 45 46 55 55 55 64"},
        // Errors of a clipped block carry into a block with another predictor.
        {"errors_across_predictor_change", 1, {Constant(-32768), Constant(-30719)},
         "25 00 88 88 88 78 A4 CC BD CD BD CD BD CD BD CD"},
        // Predictor 0 feeds back nothing, so the errors of 1000s do not leak.
        {"quiet_after_level", 1, {Constant(1000), Constant(0)}, HeaderThen("0C 00", "00")},
    };
}

void PrintTo(const QuotedStream& stream, std::ostream* out) { *out << stream.name; }

class QuotedFrames : public testing::TestWithParam<QuotedStream> {};

TEST_P(QuotedFrames, ProcessWideStream) {
    const QuotedStream& stream = GetParam();
    PelorinInit(stream.mode);
    Frame frame{};
    for (const Block& block : stream.blocks) {
        alignas(2) std::uint16_t words[8];
        Pelorin(block.data(), words, PELORIN_KIND_FLAGS_00);
        std::memcpy(frame.data(), words, sizeof words);
    }
    EXPECT_EQ(Hex(frame), stream.lastFrame);
}

TEST_P(QuotedFrames, CallerOwnedEncoder) {
    const QuotedStream& stream = GetParam();
    PelorinEncoder encoder = FreshEncoder(stream.mode);
    Frame frame{};
    for (const Block& block : stream.blocks) frame = EncodeWith(encoder, block);
    EXPECT_EQ(Hex(frame), stream.lastFrame);
}

INSTANTIATE_TEST_SUITE_P(Streams, QuotedFrames, testing::ValuesIn(QuotedStreams()),
                         [](const testing::TestParamInfo<QuotedStream>& info) { return info.param.name; });

TEST(QuotedFrames, FullScaleNegativeInEveryMode) {
    for (WeightingMode mode = 1; mode <= 4; ++mode) {
        PelorinEncoder encoder = FreshEncoder(mode);
        EXPECT_EQ(Hex(EncodeWith(encoder, Constant(-32768))), HeaderThen("01 00", "88")) << "mode " << mode;
    }
}

TEST(QuotedFrames, EndFrameIsConstantAndLeavesTheStreamAlone) {
    const std::string endFrame = HeaderThen("00 07", "77");
    Frame end{};
    PelorinEncoderFin(end.data());
    EXPECT_EQ(Hex(end), endFrame);

    // An end frame in the middle of the process-wide stream: the next block
    // continues the stream as if the end frame were not there.
    PelorinEncoder without = FreshEncoder(1);
    PelorinInit(1);
    alignas(2) std::uint16_t words[8] = {};
    Pelorin(Ramp(-5000, 377).data(), words, PELORIN_KIND_FLAGS_00);
    EncodeWith(without, Ramp(-5000, 377));
    PelorinFin(words);
    std::memcpy(end.data(), words, sizeof words);
    EXPECT_EQ(Hex(end), endFrame);
    Pelorin(Ramp(3000, -211).data(), words, PELORIN_KIND_FLAGS_00);
    Frame next{};
    std::memcpy(next.data(), words, sizeof words);
    EXPECT_EQ(Hex(next), Hex(EncodeWith(without, Ramp(3000, -211))));
}

}  // namespace
}  // namespace pelorin::test
