// Frame files of several streams, as `decode` reads them: each stream after
// an end frame starts from an empty history, as its encoder did.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pipeline/core/decode_streams.h"
#include "pipeline/core/frame_file.h"

namespace pelorin::pipeline {
namespace {

std::vector<std::int16_t> DecodedFrom(const std::vector<std::uint8_t>& bytes) {
    FrameReader reader(bytes);
    std::vector<std::int16_t> samples;
    DecodeStreams(reader, [&](std::span<const std::int16_t> some) { samples.insert(samples.end(), some.begin(), some.end()); });
    return samples;
}

TEST(DecodeStreams, AStreamAfterAnEndFrameStartsFromAnEmptyHistory) {
    // A loud block (predictor 0, shift 0, every code 7: 28672), the end frame,
    // then a block of predictor 1 with codes 0 at shift 12, which decodes to
    // its prediction alone: silence from an empty history, not from 28672.
    std::vector<std::uint8_t> loud(16, 0x77);
    loud[0] = 0x00;
    loud[1] = 0x00;
    const std::vector<std::uint8_t> end = {0x00, 0x07, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                           0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    std::vector<std::uint8_t> predicted(16, 0x00);
    predicted[0] = 0x1C;
    std::vector<std::uint8_t> bytes = loud;
    bytes.insert(bytes.end(), end.begin(), end.end());
    bytes.insert(bytes.end(), predicted.begin(), predicted.end());
    const std::vector<std::int16_t> samples = DecodedFrom(bytes);
    ASSERT_EQ(samples.size(), 2u * PELORIN_BLOCK_SAMPLES);
    EXPECT_EQ(samples[0], 28672);
    for (std::size_t n = PELORIN_BLOCK_SAMPLES; n < samples.size(); ++n) {
        ASSERT_EQ(samples[n], 0) << "sample " << n - PELORIN_BLOCK_SAMPLES << " of the second stream";
    }
    // Without the end frame the same block carries the loud one on.
    std::vector<std::uint8_t> joined = loud;
    joined.insert(joined.end(), predicted.begin(), predicted.end());
    EXPECT_NE(DecodedFrom(joined)[PELORIN_BLOCK_SAMPLES], 0);
}

}  // namespace
}  // namespace pelorin::pipeline
