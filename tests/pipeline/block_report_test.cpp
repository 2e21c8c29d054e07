// The page's report of an encoded stream (the pipeline's ReportBlocks and
// LowestBlocks) against plain arithmetic written out here: the sound's SNR
// to the bit of SnrDb over the samples, each block's sums and extremes over
// its own samples, and the lowest blocks as a full sort orders them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "pelorin.h"
#include "pipeline/core/block_report.h"
#include "pipeline/core/snr.h"

namespace pelorin::pipeline {
namespace {

// Builds noise with a small known error, then works each block out again with simple loops. The
// sums are whole numbers of at most 28 * 2^30 a block, far below 2^53, so doubles hold them
// exactly and the checks can ask for equality instead of a tolerance.
TEST(BlockReport, GivesThePlainSumsExtremesAndTheSoundsSnr) {
    // A last block holding 11 samples of the sound, its padding left out.
    const std::size_t sampleCount = 300 * PELORIN_BLOCK_SAMPLES + 11;
    const std::size_t blockCount = 301;
    std::vector<std::int16_t> original(blockCount * PELORIN_BLOCK_SAMPLES);
    std::vector<std::int16_t> decoded(original.size());
    std::uint32_t seed = 7;
    // The padding gets noise too, not zeros, so counting it would show in the last block's sums.
    for (std::size_t n = 0; n < original.size(); ++n) {
        seed = seed * 1103515245u + 12345u;
        original[n] = static_cast<std::int16_t>(seed >> 16);
        // The cast comes before the subtraction because seed is unsigned: 5 - 32 would wrap to a
        // huge value instead of giving -27.
        const int error = n % 97 == 0 ? 0 : static_cast<int>(seed % 64) - 32;
        // Without the clamp 32760 + 31 would wrap to -32745. A clamped sample has a smaller error
        // than the one drawn, so the checks below take decoded minus original.
        decoded[n] = static_cast<std::int16_t>(std::clamp(original[n] + error, -32768, 32767));
    }
    std::vector<std::uint8_t> frames(blockCount * PELORIN_FRAME_BYTES);
    for (std::size_t block = 0; block < blockCount; ++block) {
        // Block 17 gets 0x24: 17 % 5 in the high four bits, 17 % 13 in the low four. As 5 and 13
        // share no factor, 301 blocks go through all 65 pairs.
        frames[block * PELORIN_FRAME_BYTES] = static_cast<std::uint8_t>((block % 5) << 4 | block % 13);
    }
    std::vector<std::uint8_t> predictors(blockCount), shifts(blockCount);
    std::vector<double> signal(blockCount), error(blockCount), snr(blockCount);
    // Six runs of blockCount values: lows then highs of the original, of the decoded sound and of
    // their difference. The lows of run pair which start at 2 * which * blockCount, the highs one
    // run later.
    std::vector<std::int32_t> extremes(6 * blockCount);
    const BlockReportOut out = {predictors.data(), shifts.data(), signal.data(), error.data(), snr.data(),
                                {&extremes[0], &extremes[2 * blockCount], &extremes[4 * blockCount]},
                                {&extremes[blockCount], &extremes[3 * blockCount], &extremes[5 * blockCount]}};
    const double whole = ReportBlocks(frames.data(), original.data(), decoded.data(), blockCount, sampleCount, out);
    EXPECT_EQ(whole, SnrDb({original.data(), sampleCount}, {decoded.data(), sampleCount}));
    for (std::size_t block = 0; block < blockCount; ++block) {
        const std::size_t start = block * PELORIN_BLOCK_SAMPLES;
        // The last block starts at 8400 and ends at 8411, not 8428.
        const std::size_t end = std::min(sampleCount, start + PELORIN_BLOCK_SAMPLES);
        double signalSum = 0, errorSum = 0;
        std::int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        for (std::size_t n = start; n < end; ++n) {
            const std::int32_t values[3] = {original[n], decoded[n], decoded[n] - original[n]};
            signalSum += static_cast<double>(values[0]) * values[0];
            errorSum += static_cast<double>(values[2]) * values[2];
            for (int which = 0; which < 3; ++which) {
                low[which] = std::min(low[which], values[which]);
                high[which] = std::max(high[which], values[which]);
            }
        }
        ASSERT_EQ(predictors[block], block % 5) << block;
        ASSERT_EQ(shifts[block], block % 13) << block;
        ASSERT_EQ(signal[block], signalSum) << block;
        ASSERT_EQ(error[block], errorSum) << block;
        ASSERT_EQ(snr[block], SnrDb(signalSum, errorSum)) << block;
        for (int which = 0; which < 3; ++which) {
            ASSERT_EQ(extremes[2 * which * blockCount + block], low[which]) << block << " " << which;
            ASSERT_EQ(extremes[(2 * which + 1) * blockCount + block], high[which]) << block << " " << which;
        }
    }
}

// Many ties (SNRs in whole dB) at the threshold, quiet and exact blocks among them.
TEST(BlockReport, LowestBlocksAreThoseAFullSortGivesFirst) {
    const std::size_t blockCount = 20000;
    const double judged = 1000;
    std::vector<double> snr(blockCount), signal(blockCount), error(blockCount);
    std::uint32_t seed = 5;
    // Captures seed by reference, so each call moves the sequence on; the result is 0 to 65535.
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (std::size_t block = 0; block < blockCount; ++block) {
        signal[block] = next() % 10 == 0 ? judged / 2 : 1e8;
        error[block] = next() % 10 == 0 ? 0 : 1;
        // Drawn apart from signal and error, so a quiet or exact block can have the lowest SNR and
        // must still be passed over.
        snr[block] = static_cast<double>(next() % 40);
    }
    std::vector<std::pair<double, std::uint32_t>> sorted;
    for (std::size_t block = 0; block < blockCount; ++block) {
        if (error[block] != 0 && signal[block] >= judged) {
            sorted.emplace_back(snr[block], static_cast<std::uint32_t>(block));
        }
    }
    // Pairs compare by SNR, then by block number, so among ties the earlier block comes first and
    // the order is unique.
    std::sort(sorted.begin(), sorted.end());
    // With 40 SNR values, each is shared by some 400 blocks, so 160 cuts through a tie. The last
    // size exceeds the blocks that qualify, so the count falls short of kept.
    for (const std::size_t kept : {std::size_t{1}, std::size_t{160}, std::size_t{3000}, blockCount}) {
        std::vector<std::uint32_t> blocks(kept);
        const std::size_t count =
            LowestBlocks(snr.data(), signal.data(), error.data(), blockCount, judged, kept, blocks.data());
        ASSERT_EQ(count, std::min(kept, sorted.size()));
        for (std::size_t n = 0; n < count; ++n) ASSERT_EQ(blocks[n], sorted[n].second) << kept << " kept, " << n;
    }
}

}  // namespace
}  // namespace pelorin::pipeline
