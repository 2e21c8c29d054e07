// Rounding, clipping and error feedback of the quantiser.
#include <gtest/gtest.h>

#include "encoder/quantiser.h"
#include "../support/test_support.h"

namespace pelorin::test {
namespace {

PelorinEncoder WithErrors(double last, double secondLast) {
    PelorinEncoder state = FreshEncoder(1);
    state.lastError = last;
    state.secondLastError = secondLast;
    return state;
}

TEST(QuantiseBlock, RoundsHalfUpAndClipsEachTarget) {
    // Predictor 0 feeds nothing back, so every code of a block of equal
    // residuals sees the same target and leaves the same error.
    const struct {
        int shift;
        double target;
        std::int16_t codeWord;
        double error;
    } cases[] = {
        {0, 2047.9, 0, -2047.9},      {0, 2048, 4096, 2048},        {0, -2049, -4096, -2047},
        {0, -2048, 0, 2048},          {0, -30720, -28672, 2048},    {0, -30721, -32768, -2047},
        {0, 31000, 32767, 1767},      {0, 30719, 28672, -2047},     {1, -30720, -32768, 14336},
        {4, 1000, 16384, 24},         {12, 7.375, 28672, -0.375},   {12, 7.5, 32767, -0.5},
        {12, -8.625, -32768, 0.625},  {3, -0.01, 0, 0.01},          {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        PelorinEncoder state = WithErrors(0, 0);
        double residuals[PELORIN_BLOCK_SAMPLES];
        for (double& r : residuals) r = c.target;
        std::int16_t codeWords[PELORIN_BLOCK_SAMPLES];
        QuantiseBlock(state, residuals, codeWords, 0, c.shift);
        for (std::int16_t word : codeWords) ASSERT_EQ(word, c.codeWord) << "target " << c.target << " shift " << c.shift;
        EXPECT_EQ(state.lastError, c.error) << "target " << c.target << " shift " << c.shift;
        EXPECT_EQ(state.secondLastError, c.error) << "target " << c.target << " shift " << c.shift;
    }
}

TEST(QuantiseBlock, FeedsBackBothErrorsWithThePredictorsCoefficients) {
    // Second block of a level of 10000: predictor 2, shift 7, residuals of
    // 156.25, and errors of 240 left by the first block.
    PelorinEncoder state = WithErrors(240, 240);
    double residuals[PELORIN_BLOCK_SAMPLES];
    for (double& r : residuals) r = 156.25;
    std::int16_t codeWords[PELORIN_BLOCK_SAMPLES];
    QuantiseBlock(state, residuals, codeWords, 2, 7);
    EXPECT_EQ(codeWords[0], -8192);  // target -80
    EXPECT_EQ(codeWords[1], 32767);  // target 322.5 rounds to 40960 and clips
}

TEST(TruncateToLow32, KeepsTheLowBitsOfTheTruncatedValue) {
    const struct {
        double value;
        std::int32_t low;
    } cases[] = {
        {2047.9, 2047},
        {-2047.9, -2047},
        {-61440, -61440},
        {2147483648.0, INT32_MIN},       // 2^31 wraps
        {4294967296.0 + 5.5, 5},         // 2^32 + 5
        {-4294967296.0 - 7.9, -7},
        {1e300, -1},                     // beyond 64 bits: saturates to INT64_MAX
        {-1e300, 0},                     // and INT64_MIN
    };
    for (const auto& c : cases) EXPECT_EQ(TruncateToLow32(c.value), c.low) << c.value;
}

struct ErrorsAfter {
    const char* what;
    std::vector<Block> blocks;
    double last, secondLast;
};

TEST(QuantiseBlock, ErrorsCarryFromBlockToBlock) {
    const ErrorsAfter cases[] = {
        {"level 1000", {Constant(1000)}, 24, 24},
        {"top of range", {Constant(30719)}, -2047, -2047},
        {"alternating 20000", {Alternating(20000, -20000)}, -480, 480},
        {"full-scale negative", {Constant(-32768)}, 14336, 14336},
        {"predictor 0 ignores the errors it is handed", {Constant(1000), Constant(0)}, 0, 0},
    };
    for (const ErrorsAfter& c : cases) {
        PelorinEncoder encoder = FreshEncoder(1);
        for (const Block& block : c.blocks) EncodeWith(encoder, block);
        EXPECT_EQ(encoder.lastError, c.last) << c.what;
        EXPECT_EQ(encoder.secondLastError, c.secondLast) << c.what;
    }
}

TEST(QuantiseBlock, SumsTheFeedbackProductsBeforeAddingTheResidual) {
    // Blocks of 28 eights after two eights take predictor 2 at shift 12 with
    // residuals of 0.125, so the first target is
    // (e2 * 0.8125 + e1 * -1.796875) + 0.125. With these errors the other
    // grouping, e2 * 0.8125 + (e1 * -1.796875 + 0.125), rounds to the other
    // side of a code boundary (k + 0.5 at shift 12) and gives another code.
    const struct {
        double lastError, secondLastError;
        int firstCode;  // with the products summed first; the other grouping gives the next code
    } cases[] = {
        {-0.4898619485211566, -0.6218100784602504, 0},  // 0.4999999999999999, not 0.5
        {-0.25059395899671943, -0.09265971701197577, 0},
        {-0.07726849700109328, 0.2906562085552744, 1},   // 0.5, not 0.49999999999999994
        {-0.5258085999998929, 0.5294617500002367, 2},    // 1.5, not 1.4999999999999998
    };
    for (const auto& c : cases) {
        PelorinEncoder encoder = FreshEncoder(PELORIN_WEIGHTING_EQUAL);
        encoder.lastSample = 8;
        encoder.secondLastSample = 8;
        encoder.lastError = c.lastError;
        encoder.secondLastError = c.secondLastError;
        const Frame frame = EncodeWith(encoder, Constant(8));
        EXPECT_EQ(frame[0], 0x2C) << "predictor 2, shift 12";
        EXPECT_EQ(frame[2] & 0xF, c.firstCode) << "errors " << c.lastError << ", " << c.secondLastError;
    }
}

}  // namespace
}  // namespace pelorin::test
