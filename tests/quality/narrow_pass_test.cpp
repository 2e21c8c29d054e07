// The high setting's quick pass in 16-bit lanes: wherever it vouches for a
// lane, the lane is what the decoder's own recurrence gives, and it flags
// exactly the groups of lanes whose predictions leave 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"
#include "quality/high_search.h"
#include "quality/kernels.h"
#include "quality/max_search.h"
#include "quality_signals.h"

namespace pelorin::quality::test {
namespace {

// One predictor and shift over a block, written out from the decoder's
// definition with 64-bit sums: the codes nearest each target (ties upward),
// the error, the history left, and whether a prediction left 16 bits.
struct PlainLane {
    std::int16_t steps[PELORIN_BLOCK_SAMPLES];
    std::int64_t squaredError = 0;
    DecoderHistory end{};
    bool predictionBeyond16Bits = false;
};

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

PlainLane RunPlain(const std::int32_t* samples, DecoderHistory history, int predictor, int shift) {
    const PredictionTaps& taps = PredictorTaps[predictor];
    const std::int64_t step = std::int64_t{1} << (kMaxShift - shift);
    PlainLane lane;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int64_t sum = std::int64_t{taps.k0} * history.last + std::int64_t{taps.k1} * history.secondLast + 32;
        const std::int64_t prediction = FloorDivide(sum, 64);
        lane.predictionBeyond16Bits |= prediction < -32768 || prediction > 32767;
        const std::int64_t target = samples[n] - prediction;
        const std::int64_t code = std::clamp<std::int64_t>(FloorDivide(target + step / 2, step), -8, 7);
        const std::int64_t output = std::clamp<std::int64_t>(code * step + prediction, -32768, 32767);
        lane.steps[n] = static_cast<std::int16_t>(code * step);
        lane.squaredError += (output - samples[n]) * (output - samples[n]);
        history = {static_cast<std::int32_t>(output), history.last};
    }
    lane.end = history;
    return lane;
}

// Checks one block from one history, counting the groups flagged and the
// lanes whose error is only a bound.
void ExpectVouchedLanesExact(LaneKernel kernel, const std::int32_t* samples, const DecoderHistory& start,
                             const std::string& where, int& overflowedGroups, int& boundedLanes) {
    NarrowLanes lanes;
    kernel->runNarrow(samples, PackHistory(start.last, start.secondLast), lanes);
    for (int p = 0; p < kPredictorCount; ++p) {
        for (int g = 0; g < kGroupsPerPredictor; ++g) {
            const int group = p * kGroupsPerPredictor + g;
            const bool flagged = (lanes.overflowed >> group & 1u) != 0;
            bool beyond = false;
            for (int shift = g * kGroupLanes; shift < (g + 1) * kGroupLanes && shift <= kMaxShift; ++shift) {
                const int lane = LaneOf(p, shift);
                const PlainLane want = RunPlain(samples, start, p, shift);
                beyond |= want.predictionBeyond16Bits;
                if (flagged) continue;
                const std::string at = where + ", predictor " + std::to_string(p) + ", shift " + std::to_string(shift);
                for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) ASSERT_EQ(lanes.steps[n][lane], want.steps[n]) << at << ", sample " << n;
                ASSERT_EQ(lanes.last[lane], want.end.last) << at;
                ASSERT_EQ(lanes.secondLast[lane], want.end.secondLast) << at;
                if (want.squaredError < lanes.exactBelow) {
                    ASSERT_EQ(lanes.squaredError[lane], want.squaredError) << at;
                } else {
                    // Only a bound, and one that says so.
                    ASSERT_GE(lanes.squaredError[lane], lanes.exactBelow) << at;
                    ASSERT_LE(lanes.squaredError[lane], want.squaredError) << at;
                    ++boundedLanes;
                }
            }
            ASSERT_EQ(flagged, beyond) << where << ", predictor " << p << ", group " << g;
            overflowedGroups += beyond;
        }
    }
}

// The kernels that have a quick pass.
std::vector<LaneKernel> QuickPassKernels() {
    std::vector<LaneKernel> kernels;
    for (KernelPath path : kEveryKernelPath) {
        const LaneKernel kernel = KernelFor(path);
        if (kernel != nullptr && kernel->runNarrow != nullptr) kernels.push_back(kernel);
    }
    return kernels;
}

const char* KernelName(LaneKernel kernel) {
    if (kernel == KernelFor(KernelPath::kAvx2)) return "AVX2";
    if (kernel == KernelFor(KernelPath::kSimd128)) return "SIMD128";
    return "SSE2";
}

void ExpectQuickPassExact(LaneKernel kernel) {
    int overflowedGroups = 0;
    int boundedLanes = 0;
    // Histories at the rails make the predictions of every two-tap predictor
    // leave 16 bits; loud signals drive the differences beyond 16 bits.
    const DecoderHistory starts[] = {{0, 0}, {32767, -32768}, {-32768, 32767}, {32767, 0}, {-20000, -32768}};
    for (const Signal& signal : TestSignals(8)) {
        for (int block = 0; block < 8; ++block) {
            std::int32_t samples[PELORIN_BLOCK_SAMPLES];
            WidenBlock(signal.samples.data() + block * PELORIN_BLOCK_SAMPLES, samples);
            for (const DecoderHistory& start : starts) {
                ExpectVouchedLanesExact(kernel, samples, start,
                                        signal.name + ", block " + std::to_string(block) + ", history " +
                                            std::to_string(start.last) + ", " + std::to_string(start.secondLast),
                                        overflowedGroups, boundedLanes);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
    // Both ways out of 16 bits were met, so the checks above saw them.
    EXPECT_GT(overflowedGroups, 0);
    EXPECT_GT(boundedLanes, 0);

    // A ramp to the top rail from silence: predictor 4 overshoots at shift 4
    // alone, a lane in the upper half of its vector, where every lane starts
    // from the same history.
    std::int32_t ramp[PELORIN_BLOCK_SAMPLES];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) ramp[n] = std::min(-18219 + 1925 * n, 32767);
    for (int shift = 0; shift <= kMaxShift; ++shift) {
        ASSERT_EQ(RunPlain(ramp, {0, 0}, 4, shift).predictionBeyond16Bits, shift == 4) << "the ramp, shift " << shift;
    }
    ExpectVouchedLanesExact(kernel, ramp, {0, 0}, "ramp", overflowedGroups, boundedLanes);
}

TEST(QuickPass, IsTheDecodersRecurrenceWhereverItVouches) {
    const std::vector<LaneKernel> kernels = QuickPassKernels();
    if (kernels.empty()) GTEST_SKIP() << "no quick pass in this build";
    for (LaneKernel kernel : kernels) {
        SCOPED_TRACE(KernelName(kernel));
        ExpectQuickPassExact(kernel);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The choice through the quick pass against the exact lanes alone, where the
// pass must hand over: a best whose error is only a bound (which the
// library's weights never make, as predictor 0 is never penalised and errs
// below 32767^2 on any block), and a best among predictions beyond 16 bits.
void ExpectHandedOver(LaneKernel kernel) {
    const LaneKernel exact = KernelFor(KernelPath::kPlain);
    std::vector<std::vector<std::int32_t>> blocks;
    for (const Signal& signal : TestSignals(4)) {
        for (int block = 0; block < 4; ++block) {
            blocks.emplace_back(PELORIN_BLOCK_SAMPLES);
            WidenBlock(signal.samples.data() + block * PELORIN_BLOCK_SAMPLES, blocks.back().data());
        }
    }
    const double weightings[][5] = {{1000, 1, 1, 1, 1}, {1000, 1000, 1, 1, 1}, {1, 1, 1, 1, 1}};
    const DecoderHistory starts[] = {{0, 0}, {32767, -32768}, {-32768, 32767}, {32767, 0}};
    int boundedBest = 0;
    int bestBeyond16Bits = 0;
    for (const auto& weights : weightings) {
        for (const DecoderHistory& start : starts) {
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                const std::string where = "block " + std::to_string(b) + ", weights " + std::to_string(weights[0]) +
                                          " " + std::to_string(weights[1]) + ", history " + std::to_string(start.last);
                CandidateLanes lanes;
                PrepareLanes(lanes, weights);
                BlockChoice want;
                ChooseHigh(blocks[b].data(), start, exact, lanes, want);
                PrepareLanes(lanes, weights);
                BlockChoice got;
                ChooseHigh(blocks[b].data(), start, kernel, lanes, got);
                ASSERT_EQ(got.predictor, want.predictor) << where;
                ASSERT_EQ(got.shift, want.shift) << where;
                ASSERT_EQ(got.score, want.score) << where;
                ASSERT_EQ(std::memcmp(got.codes, want.codes, sizeof want.codes), 0) << where;
                ASSERT_EQ(got.end.last, want.end.last) << where;
                ASSERT_EQ(got.end.secondLast, want.end.secondLast) << where;
                boundedBest += want.score >= weights[want.predictor] * lanes.narrow.exactBelow;
                bestBeyond16Bits += lanes.narrow.overflowed >> (LaneOf(want.predictor, want.shift) / kGroupLanes) & 1u;
            }
        }
    }
    EXPECT_GT(boundedBest, 0);
    EXPECT_GT(bestBeyond16Bits, 0);
}

TEST(QuickPass, HandsOverWhatItCannotVouchFor) {
    const std::vector<LaneKernel> kernels = QuickPassKernels();
    if (kernels.empty()) GTEST_SKIP() << "no quick pass in this build";
    for (LaneKernel kernel : kernels) {
        SCOPED_TRACE(KernelName(kernel));
        ExpectHandedOver(kernel);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// A quick pass as the contract allows one: the plain lanes, each difference
// saturated at Limit, so that a lane's recorded error is exact only below
// Limit squared. Flags the groups as the real passes do.
template <std::int64_t Limit>
void SaturatingPass(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory, NarrowLanes& lanes) {
    const DecoderHistory start{HistoryLast(startHistory), HistorySecondLast(startHistory)};
    lanes.overflowed = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        const int shift = std::min(LaneShift(lane), kMaxShift);  // fillers run as shift 12
        const PlainLane plain = RunPlain(samples, start, LanePredictor(lane), shift);
        DecoderHistory history = start;
        std::int64_t recorded = 0;
        const PredictionTaps& taps = PredictorTaps[LanePredictor(lane)];
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            const std::int32_t output = ReconstructSample(taps, plain.steps[n], history.last, history.secondLast);
            const std::int64_t difference = std::min<std::int64_t>(std::abs(output - samples[n]), Limit);
            recorded += difference * difference;
            history = {output, history.last};
            lanes.steps[n][lane] = plain.steps[n];
        }
        lanes.squaredError[lane] = static_cast<std::uint32_t>(recorded);
        lanes.last[lane] = static_cast<std::int16_t>(plain.end.last);
        lanes.secondLast[lane] = static_cast<std::int16_t>(plain.end.secondLast);
        if (plain.predictionBeyond16Bits) lanes.overflowed |= 1u << (lane / kGroupLanes);
    }
    lanes.exactBelow = static_cast<std::uint32_t>(Limit * Limit);
}

// A recorded error equal to exactBelow is only a bound: a pass whose best
// lane records exactly that must hand the block over. One loud sample in
// silence puts a single inexact sample in every lane, so all record 1 (each
// difference saturated at one) and the tie goes to predictor 0 at shift 12,
// which misses the sample by 150; the exact lanes find a shift that comes
// closer.
TEST(QuickPass, HandsOverABestThatRecordsExactlyItsBound) {
    Kernel counting = *KernelFor(KernelPath::kPlain);
    counting.runNarrow = SaturatingPass<1>;
    std::int32_t samples[PELORIN_BLOCK_SAMPLES] = {157};
    const double weights[5] = {1, 1, 1, 1, 1};
    CandidateLanes lanes;
    PrepareLanes(lanes, weights);
    BlockChoice want;
    ChooseHigh(samples, {0, 0}, KernelFor(KernelPath::kPlain), lanes, want);
    PrepareLanes(lanes, weights);
    BlockChoice got;
    ChooseHigh(samples, {0, 0}, &counting, lanes, got);
    // The case is the one meant: the pass's best records exactly its bound,
    // and is not the true best.
    ASSERT_EQ(lanes.narrow.squaredError[LaneOf(0, kMaxShift)], lanes.narrow.exactBelow);
    for (int lane = 0; lane < kLanes; ++lane) ASSERT_GE(lanes.narrow.squaredError[lane], lanes.narrow.exactBelow) << lane;
    ASSERT_NE(LaneOf(want.predictor, want.shift), LaneOf(0, kMaxShift));
    EXPECT_EQ(got.predictor, want.predictor);
    EXPECT_EQ(got.shift, want.shift);
    EXPECT_EQ(got.score, want.score);
    EXPECT_EQ(std::memcmp(got.codes, want.codes, sizeof want.codes), 0);
}

// max's candidates through a quick pass: a lane whose error is only a bound
// may still be within kSearchWithin of the best, and then the pass must hand
// the block over. With differences saturated at 64 and predictor 0 alone
// worth choosing, shift 6 errs 3009 (exactly), and shift 7, which clips the
// first sample by 65, records 4096 but errs 4225: the second candidate, which
// the pass alone would leave out.
TEST(QuickPass, MaxHandsOverCandidatesThatTheBoundsCouldHide) {
    Kernel saturating = *KernelFor(KernelPath::kPlain);
    saturating.runNarrow = SaturatingPass<64>;
    const std::int32_t samples[PELORIN_BLOCK_SAMPLES] = {289, 64, 96, 96};
    const double weights[5] = {1, 1e6, 1e6, 1e6, 1e6};
    for (int lastLane : {-1, LaneOf(0, 6), LaneOf(3, 2)}) {
        CandidateLanes lanes;
        PrepareLanes(lanes, weights);
        StreamCandidates want;
        FindCandidates({0, 0}, lastLane, samples, KernelFor(KernelPath::kPlain), lanes, want);
        ASSERT_EQ(want.count, 2);
        ASSERT_EQ(LaneOf(want.candidates[1].predictor, want.candidates[1].shift), LaneOf(0, 7));
        PrepareLanes(lanes, weights);
        StreamCandidates got;
        FindCandidates({0, 0}, lastLane, samples, &saturating, lanes, got);
        ASSERT_EQ(lanes.narrow.squaredError[LaneOf(0, 7)], lanes.narrow.exactBelow);
        ASSERT_EQ(got.count, want.count) << "last lane " << lastLane;
        for (int b = 0; b < want.count; ++b) {
            const Candidate& g = got.candidates[b];
            const Candidate& w = want.candidates[b];
            EXPECT_EQ(LaneOf(g.predictor, g.shift), LaneOf(w.predictor, w.shift)) << b;
            EXPECT_EQ(g.greedyCost, w.greedyCost) << b;
            EXPECT_EQ(std::memcmp(g.greedyCodes, w.greedyCodes, sizeof w.greedyCodes), 0) << b;
        }
    }
}

// max's candidates through the real quick passes from histories whose two-tap
// predictions leave 16 bits at once, within three quarters of full scale
// (where max still asks the pass): the flagged groups hand the block over.
TEST(QuickPass, MaxHandsOverBlocksWhosePredictionsLeave16Bits) {
    const std::vector<LaneKernel> kernels = QuickPassKernels();
    if (kernels.empty()) GTEST_SKIP() << "no quick pass in this build";
    const DecoderHistory starts[] = {{24576, -24576}, {-24576, 24576}, {20000, -20000}};
    const double weightings[][5] = {{1, 1, 1, 1, 1}, {1000, 1000, 1, 1, 1}};
    int overflowed = 0;
    for (LaneKernel kernel : kernels) {
        for (const Signal& signal : TestSignals(2)) {
            std::int32_t samples[PELORIN_BLOCK_SAMPLES];
            for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) samples[n] = signal.samples[n] * 3 / 4;
            for (const DecoderHistory& start : starts) {
                for (const auto& weights : weightings) {
                    const std::string where = signal.name + ", history " + std::to_string(start.last);
                    CandidateLanes lanes;
                    PrepareLanes(lanes, weights);
                    StreamCandidates want;
                    FindCandidates(start, -1, samples, KernelFor(KernelPath::kPlain), lanes, want);
                    PrepareLanes(lanes, weights);
                    StreamCandidates got;
                    FindCandidates(start, -1, samples, kernel, lanes, got);
                    overflowed += lanes.narrow.overflowed != 0;
                    ASSERT_EQ(got.count, want.count) << where;
                    for (int b = 0; b < want.count; ++b) {
                        const Candidate& g = got.candidates[b];
                        const Candidate& w = want.candidates[b];
                        EXPECT_EQ(LaneOf(g.predictor, g.shift), LaneOf(w.predictor, w.shift)) << where << " " << b;
                        EXPECT_EQ(g.greedyCost, w.greedyCost) << where << " " << b;
                        EXPECT_EQ(g.greedyEnd.last, w.greedyEnd.last) << where << " " << b;
                        EXPECT_EQ(std::memcmp(g.greedyCodes, w.greedyCodes, sizeof w.greedyCodes), 0) << where;
                    }
                }
            }
        }
    }
    EXPECT_GT(overflowed, 0);
}

}  // namespace
}  // namespace pelorin::quality::test
