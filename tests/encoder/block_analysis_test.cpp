// Conditioning, predictor choice and shift choice.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/block_analysis.h"
#include "../support/test_support.h"

namespace pelorin::test {
namespace {

// The range has one more step below zero than above: 30720 comes down to 30719, while -30720
// passes unchanged. Inputs on both sides of each limit would show a bound that is off by one.
TEST(ConditionSamples, ClampsToTheAsymmetricWorkingRange) {
    const struct {
        std::int16_t in;
        std::int32_t out;
    } cases[] = {
        {0, 0},          {-30720, -30720}, {30719, 30719},   {30720, 30719},   {32767, 30719},
        {-30721, -30720}, {-32768, -30720}, {12345, 12345}, {-1, -1},
    };
    for (const auto& c : cases) {
        Block block = Constant(c.in);
        std::int32_t conditioned[PELORIN_BLOCK_SAMPLES];
        ConditionSamples(block.data(), conditioned);
        // The block is constant, so checking its first and last samples covers both ends of the
        // conversion.
        EXPECT_EQ(conditioned[0], c.out) << c.in;
        EXPECT_EQ(conditioned[27], c.out) << c.in;
    }
}

// From shift 0 to 11 the lowest peak for a shift is 14336 halved that many times: 7168 gives 1 and
// 7167 gives 2. Fractions are dropped first, so 14335.9 counts as 14335. The result is not
// monotonic at the top: 30719 gives 0 but 30720 gives 1.
TEST(ShiftForPeak, FollowsTheBitTestAtEveryBoundary) {
    const struct {
        double peak;
        int shift;
    } cases[] = {
        {30719, 0}, {14336, 0}, {30720, 1},  {14335.9, 1}, {14335, 1}, {7168, 1}, {7167, 2}, {3584, 2},
        {3583, 3},  {1792, 3},  {1791, 4},   {896, 4},     {895, 5},   {448, 5},  {447, 6},  {224, 6},
        {223, 7},   {112, 7},   {111, 8},    {56, 8},      {55, 9},    {28, 9},   {27, 10},  {14, 10},
        {13, 11},   {7, 11},    {6.999, 12}, {6, 12},      {0.5, 12},  {0, 12},
    };
    for (const auto& c : cases) EXPECT_EQ(ShiftForPeak(c.peak), c.shift) << "peak " << c.peak;
}

// Encodes the blocks in order after PelorinInit(mode) and returns byte 0 of
// the last frame: predictor in the high nibble, shift in the low.
int LastHeader(WeightingMode mode, const std::vector<Block>& blocks) {
    PelorinEncoder encoder = FreshEncoder(mode);
    Frame frame{};
    // One encoder takes all the blocks, so earlier ones serve as history for the last. An empty
    // list would return 0, which reads as predictor 0 at shift 0.
    for (const Block& block : blocks) frame = EncodeWith(encoder, block);
    return frame[0];
}

// The block is taken by value, so the caller's copy stays usable as the preceding block.
Block WithLast(Block block, std::int16_t last) {
    block[27] = last;
    return block;
}

Block WithAt(std::size_t at, std::int16_t value) {
    Block block = Constant(0);
    block[at] = value;
    return block;
}

struct ChoiceCase {
    const char* what;
    WeightingMode mode;
    std::vector<Block> blocks;
    int header;
};

TEST(AnalyseBlock, ChoosesPredictorAndShift) {
    // A predictor 0 peak of 7 is still quiet, while 8 lets the others compete. After sevens, a
    // final 8 leaves predictor 2 about 1.1, but a final -8 leaves it about -14.9, so predictor 0
    // wins.
    const Block sevens = Constant(7), eights = Constant(8), level = Constant(10000);
    // On the second level block predictor 2 leaves 10000 x (1 - 1.796875 + 0.8125) = 156.25, hence
    // shift 7. Predictor 4 leaves 312.5 (shift 6) and predictor 1 leaves 625 (shift 5), so the
    // mode decides which wins. In the first block, sample 0 has no history and leaves 10000 under
    // each predictor.
    const ChoiceCase cases[] = {
        {"silence", 1, {Constant(0)}, 0x0C},
        {"quiet block skips the other predictors", 1, {sevens, sevens}, 0x0B},
        {"five tied peaks keep predictor 0", 1, {eights}, 0x0B},
        {"second block of eights: predictor 2, peak truncated to 0", 1, {eights, eights}, 0x2C},
        {"second block of eights, mode 4", 4, {eights, eights}, 0x0B},
        {"sevens then a final 8", 1, {sevens, WithLast(sevens, 8)}, 0x2C},
        {"sevens then a final -8", 1, {sevens, WithLast(sevens, -8)}, 0x0B},
        {"first block of a level: all scores tie", 1, {level}, 0x01},
        {"constant level, mode 1", 1, {level, level}, 0x27},
        {"constant level, mode 2", 2, {level, level}, 0x46},
        {"constant level, mode 3", 3, {level, level}, 0x15},
        {"constant level, mode 4", 4, {level, level}, 0x01},
        {"ramp from 1000: equal scores keep the lower index", 1, {Ramp(1000, 100)}, 0x14},
        {"ramp from 1000, mode 2", 2, {Ramp(1000, 100)}, 0x14},
        {"ramp from 1000, mode 3", 3, {Ramp(1000, 100)}, 0x14},
        {"ramp from 1000, mode 4", 4, {Ramp(1000, 100)}, 0x02},
        {"ramp from 0: predictor 2 over the equal predictor 4", 1, {Ramp(0, 1000)}, 0x24},
        {"-32768 first", 1, {WithAt(0, -32768)}, 0x01},
        {"-32768 in the middle", 1, {WithAt(13, -32768)}, 0x01},
        {"-32768 last", 1, {WithAt(27, -32768)}, 0x01},
        {"-30719 first", 1, {WithAt(0, -30719)}, 0x00},
        {"-30719 last", 1, {WithAt(27, -30719)}, 0x00},
        {"full-scale negative, mode 4", 4, {Constant(-32768)}, 0x01},
    };
    for (const ChoiceCase& c : cases) EXPECT_EQ(LastHeader(c.mode, c.blocks), c.header) << c.what;
}

TEST(AnalyseBlock, HandsOnTheChosenResidualsAndConditionedHistory) {
    PelorinEncoder encoder = FreshEncoder(1);
    // This block only fills the history. Without it the first residual below would be 10000, not
    // 156.25.
    EncodeWith(encoder, Constant(10000));
    std::int32_t conditioned[PELORIN_BLOCK_SAMPLES];
    double residuals[PELORIN_BLOCK_SAMPLES];
    ConditionSamples(Constant(10000).data(), conditioned);
    int predictor = -1, shift = -1;
    AnalyseBlock(encoder, conditioned, residuals, predictor, shift);
    EXPECT_EQ(predictor, 2);
    EXPECT_EQ(shift, 7);
    for (double r : residuals) EXPECT_EQ(r, 156.25);  // 10000 / 64

    // The history holds conditioned values, not the input.
    ConditionSamples(WithLast(WithAt(26, 32767), -32768).data(), conditioned);
    // Samples 26 and 27 lie beyond opposite limits, so swapped or unconditioned history values
    // would both show.
    AnalyseBlock(encoder, conditioned, residuals, predictor, shift);
    EXPECT_EQ(encoder.lastSample, -30720.0);
    EXPECT_EQ(encoder.secondLastSample, 30719.0);
}

}  // namespace
}  // namespace pelorin::test
