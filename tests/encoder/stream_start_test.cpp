// Starting a stream: which histories and weights PelorinInit resets or keeps.
#include <gtest/gtest.h>

#include <vector>

#include "../support/test_support.h"

namespace pelorin::test {
namespace {

using Weights = std::vector<double>;

// Copies the five weights into a vector, so that EXPECT_EQ compares them by value; on two plain
// arrays it would compare addresses.
Weights WeightsOf(const PelorinEncoder& encoder) {
    return Weights(encoder.predictorWeights, encoder.predictorWeights + 5);
}

// Indexed by mode, with row 0 for the state after PelorinEncoderReset. Rows 0 and 1 are equal, so
// only modes 2 to 4 can tell kept weights from reset ones.
const Weights kModeWeights[5] = {
    {1, 1, 1, 1, 1},  // at load
    {1, 1, 1, 1, 1},
    {1, 1, 1000, 1000, 1},
    {1, 1, 1000, 1, 1000},
    {1, 1000, 1000, 1000, 1000},
};

// Leaves every history non-zero, so a reset shows.
void Dirty(PelorinEncoder& encoder) {
    EncodeWith(encoder, Ramp(-12000, 911));
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_NE(encoder.lastSample, 0.0);
    ASSERT_NE(encoder.lastError, 0.0);
    ASSERT_NE(encoder.secondLastError, 0.0);
}

void ExpectEmptyHistories(const PelorinEncoder& encoder) {
    EXPECT_EQ(encoder.lastSample, 0.0);
    EXPECT_EQ(encoder.secondLastSample, 0.0);
    EXPECT_EQ(encoder.lastError, 0.0);
    EXPECT_EQ(encoder.secondLastError, 0.0);
}

TEST(StreamStart, ResetGivesTheLoadTimeState) {
    PelorinEncoder encoder;
    // 7 and 3 occur neither in the weight table nor in an empty history, so a field that the reset
    // skips fails the comparison.
    for (double& w : encoder.predictorWeights) w = 7.0;
    encoder.lastSample = encoder.secondLastSample = encoder.lastError = encoder.secondLastError = 3.0;
    PelorinEncoderReset(&encoder);
    EXPECT_EQ(WeightsOf(encoder), kModeWeights[0]);
    ExpectEmptyHistories(encoder);
}

TEST(StreamStart, EveryValidModeSetsItsWeightsAndEmptiesTheHistories) {
    for (WeightingMode mode = 1; mode <= 4; ++mode) {
        PelorinEncoder encoder = FreshEncoder(4);
        Dirty(encoder);
        PelorinEncoderInit(&encoder, mode);
        EXPECT_EQ(WeightsOf(encoder), kModeWeights[mode]) << "mode " << mode;
        ExpectEmptyHistories(encoder);
    }
}

TEST(StreamStart, AnUnknownModeEmptiesTheHistoriesAndKeepsTheWeights) {
    // Values on both sides of the valid 1 to 4, out to the 16-bit limits.
    const WeightingMode unknown[] = {0, 5, 9, -1, INT16_MIN, INT16_MAX};
    for (WeightingMode before = 1; before <= 4; ++before) {
        for (WeightingMode mode : unknown) {
            PelorinEncoder encoder = FreshEncoder(before);
            Dirty(encoder);
            PelorinEncoderInit(&encoder, mode);
            EXPECT_EQ(WeightsOf(encoder), kModeWeights[before]) << "mode " << before << " then " << mode;
            ExpectEmptyHistories(encoder);
        }
    }
    // With no valid mode since reset, the weights stay those of load time.
    PelorinEncoder encoder;
    // Needed before the init: an unknown mode writes no weights, so they would stay whatever the
    // encoder held.
    PelorinEncoderReset(&encoder);
    PelorinEncoderInit(&encoder, 0);
    EXPECT_EQ(WeightsOf(encoder), kModeWeights[0]);
}

TEST(StreamStart, TheFirstBlockAfterInitDoesNotDependOnEarlierStreams) {
    const Block probe = Ramp(-3000, 250);
    for (WeightingMode mode = 1; mode <= 4; ++mode) {
        PelorinEncoder fresh = FreshEncoder(mode);
        // Starts in a mode other than the one under test, so the init has to replace the weights
        // as well as the histories.
        PelorinEncoder used = FreshEncoder(mode == 4 ? 1 : 4);
        Dirty(used);
        EncodeWith(used, Constant(-32768));
        PelorinEncoderInit(&used, mode);
        EXPECT_EQ(Hex(EncodeWith(used, probe)), Hex(EncodeWith(fresh, probe))) << "mode " << mode;
    }
}

TEST(StreamStart, TheProcessWideStreamFollowsTheSameRules) {
    // Mode 4 then an unknown mode: the second block of a level is scored with
    // mode 4's weights, so predictor 0 keeps it (shift 1 for 10000).
    PelorinInit(4);
    PelorinInit(9);
    alignas(2) std::uint16_t frame[8];
    Pelorin(Constant(10000).data(), frame, PELORIN_KIND_FLAGS_00);
    Pelorin(Constant(10000).data(), frame, PELORIN_KIND_FLAGS_00);
    // The header byte holds the predictor in its high four bits and the shift in the low four:
    // 0x01 is predictor 0, shift 1. Only the second block's frame is checked, as it overwrites the
    // first.
    EXPECT_EQ(frame[0] & 0xFF, 0x01);
    PelorinInit(1);
    Pelorin(Constant(10000).data(), frame, PELORIN_KIND_FLAGS_00);
    Pelorin(Constant(10000).data(), frame, PELORIN_KIND_FLAGS_00);
    // With equal weights predictor 2 wins at shift 7, hence 0x27.
    EXPECT_EQ(frame[0] & 0xFF, 0x27);
}

}  // namespace
}  // namespace pelorin::test
