// The quality encoder against the decoder: what it believes it leaves is what
// the decoder rebuilds, HIGH's choice is the best of all 65 pairs, and every
// kernel writes the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame_digest.h"
#include "pelorin.h"
#include "quality/high_search.h"
#include "quality/kernels.h"
#include "quality/max_search.h"
#include "quality/quality_encoder.h"
#include "quality/quality_state.h"
#include "quality_signals.h"

namespace pelorin::quality::test {
namespace {

using Block = std::array<std::int16_t, PELORIN_BLOCK_SAMPLES>;

constexpr int kBlocks = 64;

PelorinQualityEncoder Started(PelorinQuality quality, WeightingMode mode = PELORIN_WEIGHTING_EQUAL) {
    PelorinQualityEncoder encoder;
    EXPECT_EQ(PelorinQualityEncoderStart(&encoder, quality, mode), 0);
    return encoder;
}

// The decoded block and its squared error against the input, from a copy of
// the decoder.
double DecodedError(PelorinDecoder decoder, const Frame& frame, const std::int16_t* input) {
    std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
    EXPECT_EQ(PelorinDecodeFrame(&decoder, frame.data(), decoded, nullptr), PELORIN_DECODE_SAMPLES);
    double error = 0.0;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const double difference = static_cast<double>(decoded[n]) - input[n];
        error += difference * difference;
    }
    return error;
}

// The plain search the high setting must match: for each pair, quantise each
// sample to the code nearest its target (ties to the higher code), following the
// decoder's recurrence written out here, pack the frame and let the library's
// decoder score it.
struct BruteForceChoice {
    Frame frame;
    double score;
};

BruteForceChoice BruteForce(const PelorinDecoder& decoder, const std::int16_t* input, const double weights[5]) {
    // The predictors in 64ths, with the sign of a prediction.
    static const int k0[5] = {0, 60, 115, 98, 122};
    static const int k1[5] = {0, 0, -52, -55, -60};
    BruteForceChoice best{{}, INFINITY};
    // Ties go to the lower predictor, then the finer step: walk in that order
    // and take only strict improvements.
    for (int p = 0; p < 5; ++p) {
        for (int s = 12; s >= 0; --s) {
            const int step = 1 << (12 - s);
            int y1 = decoder.lastOutput;
            int y2 = decoder.secondLastOutput;
            Frame frame{};
            frame[0] = static_cast<std::uint8_t>(p << 4 | s);
            for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
                const int prediction = static_cast<int>(std::floor((k0[p] * y1 + k1[p] * y2 + 32) / 64.0));
                const double code = std::fmin(7.0, std::fmax(-8.0, std::floor((input[n] - prediction) / double(step) + 0.5)));
                const int y = std::clamp(static_cast<int>(code) * step + prediction, -32768, 32767);
                frame[2 + n / 2] |= static_cast<std::uint8_t>((static_cast<int>(code) & 0xF) << (4 * (n % 2)));
                y2 = y1;
                y1 = y;
            }
            const double score = weights[p] * DecodedError(decoder, frame, input);
            if (score < best.score) best = {frame, score};
        }
    }
    return best;
}

std::vector<Frame> EncodeAll(PelorinQuality quality, const std::vector<std::int16_t>& samples, LaneKernel kernel,
                             WeightingMode mode = PELORIN_WEIGHTING_EQUAL, PelorinQualityEncoder* out = nullptr) {
    PelorinQualityEncoder encoder = Started(quality, mode);
    std::vector<Frame> frames(samples.size() / PELORIN_BLOCK_SAMPLES);
    EncodeBlocks(encoder, samples.data(), frames.size(), frames[0].data(), {}, kernel);
    if (out != nullptr) *out = encoder;
    return frames;
}

std::vector<LaneKernel> AvailableKernels() {
    std::vector<LaneKernel> kernels;
    for (KernelPath path : kEveryKernelPath) {
        if (LaneKernel kernel = KernelFor(path)) kernels.push_back(kernel);
    }
    return kernels;
}

TEST(HighQuality, ChoosesTheBestOfAllPairsAndTracksTheDecoder) {
    for (WeightingMode mode : {WeightingMode{PELORIN_WEIGHTING_EQUAL}, WeightingMode{PELORIN_WEIGHTING_PENALISE_2_3},
                               WeightingMode{PELORIN_WEIGHTING_PENALISE_1_4}}) {
        for (const Signal& signal : TestSignals(kBlocks)) {
            PelorinQualityEncoder encoder = Started(PELORIN_QUALITY_HIGH, mode);
            PelorinDecoder decoder;
            PelorinDecoderReset(&decoder);
            for (int block = 0; block < kBlocks; ++block) {
                const std::int16_t* input = signal.samples.data() + block * PELORIN_BLOCK_SAMPLES;
                const BruteForceChoice expected = BruteForce(decoder, input, StateOf(encoder).reference.predictorWeights);
                Frame frame;
                PelorinQualityEncoderBlock(&encoder, input, frame.data(), PELORIN_KIND_FLAGS_00);
                const double score = StateOf(encoder).reference.predictorWeights[frame[0] >> 4] * DecodedError(decoder, frame, input);
                ASSERT_EQ(score, expected.score) << signal.name << ", mode " << mode << ", block " << block;
                ASSERT_EQ(frame, expected.frame) << signal.name << ", mode " << mode << ", block " << block;
                std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
                ASSERT_EQ(PelorinDecodeFrame(&decoder, frame.data(), decoded, nullptr), PELORIN_DECODE_SAMPLES);
                // Exactly, not nearly: the next block is chosen from this.
                ASSERT_EQ(StateOf(encoder).history.last, decoder.lastOutput) << signal.name << ", block " << block;
                ASSERT_EQ(StateOf(encoder).history.secondLast, decoder.secondLastOutput) << signal.name << ", block " << block;
            }
        }
    }
}

TEST(HighQuality, ReportsTheErrorTheDecoderLeaves) {
    // The score the search keeps is the decoded block's error, not an
    // estimate: the pruning depends on it.
    const double weights[5] = {1, 1, 1, 1, 1};
    for (const Signal& signal : TestSignals(8)) {
        PelorinDecoder decoder;
        PelorinDecoderReset(&decoder);
        CandidateLanes lanes;
        PrepareLanes(lanes, weights);
        for (int block = 0; block < 8; ++block) {
            const std::int16_t* input = signal.samples.data() + block * PELORIN_BLOCK_SAMPLES;
            std::int32_t samples[PELORIN_BLOCK_SAMPLES];
            WidenBlock(input, samples);
            BlockChoice choice;
            ChooseHigh(samples, {decoder.lastOutput, decoder.secondLastOutput}, FastestKernel(), lanes, choice);
            Frame frame{};
            frame[0] = static_cast<std::uint8_t>(choice.predictor << 4 | choice.shift);
            for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
                frame[2 + n / 2] |= static_cast<std::uint8_t>((choice.codes[n] & 0xF) << (4 * (n % 2)));
            }
            EXPECT_EQ(choice.score, DecodedError(decoder, frame, input)) << signal.name << ", block " << block;
            std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
            PelorinDecodeFrame(&decoder, frame.data(), decoded, nullptr);
            ASSERT_EQ(choice.end.last, decoder.lastOutput) << signal.name << ", block " << block;
            ASSERT_EQ(choice.end.secondLast, decoder.secondLastOutput) << signal.name << ", block " << block;
        }
    }
}

TEST(QualityEncoder, CodesSilenceAsTheReferenceDoes) {
    // Every pair codes silence exactly; the tie goes to predictor 0 at the
    // finest step, the reference's frame for a silent block. At max every
    // candidate's children then end where the decoder was at no cost: of
    // children alike in both, the first offered, the best candidate's, stays.
    const Frame expected = {0x0C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (PelorinQuality quality : {PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        PelorinQualityEncoder encoder = Started(quality);
        const std::vector<std::int16_t> silence(20 * PELORIN_BLOCK_SAMPLES, 0);
        std::vector<Frame> frames(20);
        PelorinQualityEncoderBlocks(&encoder, silence.data(), frames.size(), frames[0].data(), PELORIN_KIND_FLAGS_01);
        for (std::size_t block = 0; block < frames.size(); ++block) {
            EXPECT_EQ(frames[block], expected) << "quality " << quality << ", block " << block;
        }
    }
}

// Every kernel against the plain one from one history: all 65 lanes, not
// only the winners (an error in a losing lane would still change which lanes
// are pruned on some other input), and the code search's paths.
void ExpectSamePaths(const CodePaths& got, const CodePaths& want, const std::string& label) {
    ASSERT_EQ(got.count, want.count) << label;
    for (int j = 0; j < want.count; ++j) {
        ASSERT_EQ(got.squaredError[j], want.squaredError[j]) << label << " path " << j;
        ASSERT_EQ(got.last[j], want.last[j]) << label << " path " << j;
        ASSERT_EQ(got.secondLast[j], want.secondLast[j]) << label << " path " << j;
        ASSERT_EQ(std::memcmp(got.codes[j], want.codes[j], sizeof want.codes[j]), 0) << label << " path " << j;
    }
}

void ExpectSameLanes(const std::vector<LaneKernel>& kernels, const std::int32_t* samples, const DecoderHistory& history,
                     const std::string& label) {
    const double weights[5] = {1, 1000, 1, 1, 1000};
    CandidateLanes expected;
    PrepareLanes(expected, weights);
    RunAllCandidates(samples, history, kernels[0], expected);
    for (std::size_t k = 1; k < kernels.size(); ++k) {
        CandidateLanes lanes;
        PrepareLanes(lanes, weights);
        RunAllCandidates(samples, history, kernels[k], lanes);
        for (int lane = 0; lane < kLanes; ++lane) {
            if (LaneShift(lane) > 12) continue;  // filler
            ASSERT_EQ(lanes.squaredError[lane], expected.squaredError[lane]) << label << " kernel " << k << " lane " << lane;
            ASSERT_EQ(lanes.history[lane], expected.history[lane]) << label << " kernel " << k << " lane " << lane;
            for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
                ASSERT_EQ(lanes.steps[n][lane], expected.steps[n][lane]) << label << " kernel " << k << " lane " << lane;
            }
        }
        // The peaks only order the search, but a wrong one slows it silently.
        std::int32_t context[PELORIN_BLOCK_SAMPLES + 2] = {history.secondLast, history.last};
        std::memcpy(context + 2, samples, sizeof(std::int32_t) * PELORIN_BLOCK_SAMPLES);
        std::int32_t wantPeaks[5];
        std::int32_t gotPeaks[5];
        kernels[0]->peaks(context, wantPeaks);
        kernels[k]->peaks(context, gotPeaks);
        for (int p = 0; p < 5; ++p) ASSERT_EQ(gotPeaks[p], wantPeaks[p]) << label << " kernel " << k << " predictor " << p;
        for (const auto& [predictor, shift] : {std::pair{0, 12}, std::pair{1, 0}, std::pair{4, 0}, std::pair{3, 7}}) {
            CodePaths want;
            CodePaths got;
            kernels[0]->searchCodes(samples, history.last, history.secondLast, predictor, shift, kNoCostBound, want);
            kernels[k]->searchCodes(samples, history.last, history.secondLast, predictor, shift, kNoCostBound, got);
            ExpectSamePaths(got, want, label + " kernel " + std::to_string(k));
        }
    }
}

// A bounded search gives up exactly when its best path cannot cost below the
// limit (a limit equal to the best's cost included), and a pair of searches
// gives what each gives alone, in every kernel.
void ExpectBoundedSearchesAgree(const std::vector<LaneKernel>& kernels, const std::int32_t* samples,
                                const DecoderHistory& history, const std::string& label) {
    const std::pair<int, int> candidates[] = {{0, 12}, {1, 0}, {4, 3}, {3, 7}, {2, 5}, {2, 5}};
    const double weight = 3.0;
    for (std::size_t c = 0; c + 1 < std::size(candidates); c += 2) {
        CodeSearchRequest requests[2];
        CodePaths want[2];
        for (int i = 0; i < 2; ++i) {
            const auto [predictor, shift] = candidates[c + i];
            CodePaths unbounded;
            kernels[0]->searchCodes(samples, history.last, history.secondLast, predictor, shift, kNoCostBound,
                                    unbounded);
            ASSERT_GT(unbounded.count, 0) << label;
            // The first of a pair just misses its limit; the second just
            // makes it.
            const double best = 5.0 + weight * unbounded.squaredError[0];
            requests[i] = {predictor, shift, {5.0, weight, i == 0 ? best : best + 1.0}};
            want[i] = unbounded;
            if (i == 0) want[i].count = 0;
        }
        for (std::size_t k = 0; k < kernels.size(); ++k) {
            const std::string where = label + " kernel " + std::to_string(k) + " pair " + std::to_string(c / 2);
            for (int i = 0; i < 2; ++i) {
                CodePaths alone;
                kernels[k]->searchCodes(samples, history.last, history.secondLast, requests[i].predictor,
                                        requests[i].shift, requests[i].bound, alone);
                ExpectSamePaths(alone, want[i], where + " alone " + std::to_string(i));
            }
            // Both orders: either search may be the one that gives up.
            for (int order = 0; order < 2; ++order) {
                const CodeSearchRequest ordered[2] = {requests[order], requests[1 - order]};
                CodePaths got[2];
                CodePaths* out[2] = {&got[0], &got[1]};
                kernels[k]->searchCodePair(samples, history.last, history.secondLast, ordered, out);
                ExpectSamePaths(got[0], want[order], where + " paired first, order " + std::to_string(order));
                ExpectSamePaths(got[1], want[1 - order], where + " paired second, order " + std::to_string(order));
            }
        }
    }
}

// A batch of searches from several histories, some bounded to give up at
// once, some just too late or not at all, gives what each gives alone, in
// every kernel: the plain kernel alone is the reference. Seven searches, so
// that a batch run a few at a time ends with a short group, and neighbours
// that share a history sit beside ones that do not.
void ExpectBatchedSearchesAgree(const std::vector<LaneKernel>& kernels, const std::int32_t* samples,
                                const DecoderHistory& history, const std::string& label) {
    struct Case {
        DecoderHistory from;
        int predictor;
        int shift;
        int bound;  // 0 none, 1 just misses the limit, 2 just makes it, 3 gives up at the first sample
    };
    const DecoderHistory other{-1200, 900};
    const DecoderHistory rails{32767, -32768};
    const Case cases[] = {{history, 2, 5, 0}, {history, 3, 7, 1}, {other, 2, 5, 2}, {rails, 4, 0, 0},
                          {rails, 4, 0, 3},   {history, 1, 9, 2}, {other, 0, 12, 1}};
    constexpr int kCount = static_cast<int>(std::size(cases));
    CodeSearchStart starts[kCount];
    CodePaths want[kCount];
    for (int i = 0; i < kCount; ++i) {
        const Case& c = cases[i];
        CodePaths unbounded;
        kernels[0]->searchCodes(samples, c.from.last, c.from.secondLast, c.predictor, c.shift, kNoCostBound, unbounded);
        ASSERT_GT(unbounded.count, 0) << label;
        const double best = 5.0 + 3.0 * unbounded.squaredError[0];
        const double limit[] = {kInfinity, best, best + 1.0, 5.0};
        starts[i] = {c.from.last, c.from.secondLast, {c.predictor, c.shift, {5.0, 3.0, limit[c.bound]}}};
        want[i] = unbounded;
        if (c.bound == 1 || c.bound == 3) want[i].count = 0;
    }
    for (std::size_t k = 0; k < kernels.size(); ++k) {
        CodePaths got[kCount];
        CodePaths* out[kCount];
        for (int i = 0; i < kCount; ++i) out[i] = &got[i];
        kernels[k]->searchCodeBatch(samples, starts, kCount, out);
        for (int i = 0; i < kCount; ++i) {
            ExpectSamePaths(got[i], want[i], label + " kernel " + std::to_string(k) + " batched " + std::to_string(i));
        }
    }
}

TEST(QualityKernels, EveryKernelGivesTheSameLanes) {
    const std::vector<LaneKernel> kernels = AvailableKernels();
    ASSERT_GE(kernels.size(), 1u);
    for (const Signal& signal : TestSignals(6)) {
        DecoderHistory history{0, 0};
        for (int block = 0; block < 6; ++block) {
            std::int32_t samples[PELORIN_BLOCK_SAMPLES];
            WidenBlock(signal.samples.data() + block * PELORIN_BLOCK_SAMPLES, samples);
            ExpectSameLanes(kernels, samples, history, signal.name + ", block " + std::to_string(block));
            if (HasFatalFailure()) return;
            ExpectBoundedSearchesAgree(kernels, samples, history, signal.name + ", block " + std::to_string(block));
            if (HasFatalFailure()) return;
            ExpectBatchedSearchesAgree(kernels, samples, history, signal.name + ", block " + std::to_string(block));
            if (HasFatalFailure()) return;
            CandidateLanes lanes;
            const double weights[5] = {1, 1, 1, 1, 1};
            PrepareLanes(lanes, weights);
            BlockChoice choice;
            ChooseHigh(samples, history, kernels[0], lanes, choice);
            history = choice.end;
        }
    }
}

TEST(QualityKernels, EveryKernelAgreesAtTheRoundingAndSaturationCorners) {
    // Histories at the rails make predictions beyond 16 bits (predictor 4
    // after 32767, -32768 predicts 93182) and targets beyond them; a target
    // of exactly half a step is a tie, which goes to the higher code.
    const std::vector<LaneKernel> kernels = AvailableKernels();
    const DecoderHistory histories[] = {{32767, -32768}, {-32768, 32767}, {32767, 32767}, {-32768, -32768}, {0, 0}};
    std::vector<std::vector<std::int32_t>> blocks = {
        std::vector<std::int32_t>(PELORIN_BLOCK_SAMPLES, -32768),
        std::vector<std::int32_t>(PELORIN_BLOCK_SAMPLES, 32767),
        std::vector<std::int32_t>(PELORIN_BLOCK_SAMPLES, 0),
    };
    std::vector<std::int32_t> ties(PELORIN_BLOCK_SAMPLES);
    std::vector<std::int32_t> rails(PELORIN_BLOCK_SAMPLES);
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        ties[n] = (n % 2 ? -1 : 1) * (2048 >> (n / 2 % 12));
        rails[n] = n % 2 ? -32768 : 32767;
    }
    blocks.push_back(ties);
    blocks.push_back(rails);
    for (const DecoderHistory& history : histories) {
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            ExpectSameLanes(kernels, blocks[b].data(), history,
                            "history " + std::to_string(history.last) + ", " + std::to_string(history.secondLast) +
                                ", block " + std::to_string(b));
            if (HasFatalFailure()) return;
        }
    }

    // The corners themselves, on the plain kernel.
    const double weights[5] = {1, 1, 1, 1, 1};
    CandidateLanes lanes;
    PrepareLanes(lanes, weights);
    RunAllCandidates(ties.data(), {0, 0}, KernelFor(KernelPath::kPlain), lanes);
    EXPECT_EQ(lanes.steps[0][LaneOf(0, 0)], 4096) << "2048 at a step of 4096 ties: the higher code";
    EXPECT_EQ(lanes.steps[0][LaneOf(0, 1)], 2048) << "2048 is a whole step of 2048";
    // One sample only, so that the lane's history is the first output's.
    lanes.startHistory = PackHistory(32767, -32768);
    std::uint8_t group[] = {static_cast<std::uint8_t>(LaneOf(4, 0) / kGroupLanes)};
    KernelFor(KernelPath::kPlain)->runLanes(lanes, blocks[0].data(), 0, 1, group, 1);
    EXPECT_EQ(lanes.steps[0][LaneOf(4, 0)], -32768) << "the lowest code, for a target far below 16 bits";
    EXPECT_EQ(LaneHistory(lanes, LaneOf(4, 0)).last, 32767) << "93182 - 32768, clamped";
    EXPECT_EQ(LaneHistory(lanes, LaneOf(4, 0)).secondLast, 32767);
}

// A one-sample dip to the far rail from a history held at the other: the
// dip's extensions land more than 49152 from their target (a difference
// that wraps 16 bits to a small one), while the paths, which climb back at
// a middling step, stay close together, so that a search on relative errors
// never reaches its cap and must rank the dip by its true square.
TEST(QualityKernels, EveryKernelRanksADipToTheFarRail) {
    const std::vector<LaneKernel> kernels = AvailableKernels();
    for (const int rail : {32767, -32768}) {
        std::vector<std::int32_t> dip(PELORIN_BLOCK_SAMPLES, rail);
        dip[0] = rail > 0 ? -32768 : 32767;
        for (const auto& [predictor, shift] : {std::pair{1, 5}, std::pair{2, 5}, std::pair{2, 6}, std::pair{4, 4}}) {
            const std::string label = "rail " + std::to_string(rail) + ", predictor " + std::to_string(predictor) +
                                      ", shift " + std::to_string(shift);
            CodePaths want;
            kernels[0]->searchCodes(dip.data(), rail, rail, predictor, shift, kNoCostBound, want);
            for (std::size_t k = 1; k < kernels.size(); ++k) {
                CodePaths got;
                kernels[k]->searchCodes(dip.data(), rail, rail, predictor, shift, kNoCostBound, got);
                ExpectSamePaths(got, want, label + " kernel " + std::to_string(k));
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(QualityKernels, EveryKernelWritesTheSameFrames) {
    const std::vector<LaneKernel> kernels = AvailableKernels();
    for (PelorinQuality quality : {PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        for (const Signal& signal : TestSignals(quality == PELORIN_QUALITY_MAX ? 6 : kBlocks)) {
            const std::vector<Frame> expected = EncodeAll(quality, signal.samples, kernels[0]);
            for (std::size_t k = 1; k < kernels.size(); ++k) {
                EXPECT_EQ(EncodeAll(quality, signal.samples, kernels[k]), expected) << signal.name << " kernel " << k;
            }
        }
    }
}

TEST(QualityKernels, FramesAreTheSameInEveryBuild) {
    // The suite runs under several compilers and flags; each must write these
    // frames. HIGH's are pinned down by the brute-force test as well, MAX's only
    // here: a change to MAX's search changes this digest on purpose.
    std::vector<std::int16_t> samples;
    for (const Signal& signal : TestSignals(16)) samples.insert(samples.end(), signal.samples.begin(), signal.samples.end());
    for (LaneKernel kernel : AvailableKernels()) {
        EXPECT_EQ(Digest(EncodeAll(PELORIN_QUALITY_HIGH, samples, kernel)), 9307144600038359978u) << "high";
        EXPECT_EQ(Digest(EncodeAll(PELORIN_QUALITY_MAX, samples, kernel)), 2769196380934736994u) << "max";
    }
}

TEST(MaxQuality, CodePathsAreWhatTheDecoderRebuilds) {
    // Each path the code search keeps, packed into a frame, decodes to the
    // error and history the search recorded for it, on every kernel.
    for (LaneKernel kernel : AvailableKernels()) {
        for (const Signal& signal : TestSignals(4)) {
            PelorinDecoder decoder;
            PelorinDecoderReset(&decoder);
            for (int block = 0; block < 4; ++block) {
                const std::int16_t* input = signal.samples.data() + block * PELORIN_BLOCK_SAMPLES;
                std::int32_t samples[PELORIN_BLOCK_SAMPLES];
                WidenBlock(input, samples);
                for (const auto& [predictor, shift] : {std::pair{0, 0}, std::pair{2, 5}, std::pair{4, 12}, std::pair{1, 3}}) {
                    CodePaths paths;
                    kernel->searchCodes(samples, decoder.lastOutput, decoder.secondLastOutput, predictor, shift, kNoCostBound, paths);
                    ASSERT_EQ(paths.count, kCodePaths) << signal.name;
                    for (int j = 0; j < paths.count; ++j) {
                        Frame frame{};
                        frame[0] = static_cast<std::uint8_t>(predictor << 4 | shift);
                        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
                            frame[2 + n / 2] |= static_cast<std::uint8_t>((paths.codes[j][n] & 0xF) << (4 * (n % 2)));
                        }
                        EXPECT_EQ(paths.squaredError[j], DecodedError(decoder, frame, input)) << signal.name << " path " << j;
                        if (j > 0) {
                            EXPECT_LE(paths.squaredError[j - 1], paths.squaredError[j]) << signal.name;
                        }
                        PelorinDecoder after = decoder;
                        std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
                        PelorinDecodeFrame(&after, frame.data(), decoded, nullptr);
                        ASSERT_EQ(paths.last[j], after.lastOutput) << signal.name << " path " << j;
                        ASSERT_EQ(paths.secondLast[j], after.secondLastOutput) << signal.name << " path " << j;
                    }
                }
                Frame frame;
                PelorinQualityEncoder encoder = Started(PELORIN_QUALITY_HIGH);
                StateOf(encoder).history.last = decoder.lastOutput;
                StateOf(encoder).history.secondLast = decoder.secondLastOutput;
                PelorinQualityEncoderBlock(&encoder, input, frame.data(), PELORIN_KIND_FLAGS_00);
                std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
                PelorinDecodeFrame(&decoder, frame.data(), decoded, nullptr);
            }
        }
    }
}

TEST(MaxQuality, CandidatesAreTheBestOfAllPairsDespiteThePruning) {
    // A stream's candidates, found with most lanes pruned, are those of a
    // plain ranking of all 65 greedy lanes: the best three by weighted error
    // (ties by rank), less those beyond kSearchWithin of the best. The last
    // block's lane only orders the search, so every choice of it agrees.
    const double weights[5] = {1, 1, 3, 1, 1000};
    const int lastLanes[] = {-1, LaneOf(0, 0), LaneOf(2, 6), LaneOf(3, 12), LaneOf(4, 9)};
    for (LaneKernel kernel : AvailableKernels()) {
        for (const Signal& signal : TestSignals(16)) {
            DecoderHistory history{0, 0};
            for (int block = 0; block < 16; ++block) {
                std::int32_t samples[PELORIN_BLOCK_SAMPLES];
                WidenBlock(signal.samples.data() + block * PELORIN_BLOCK_SAMPLES, samples);
                CandidateLanes all;
                PrepareLanes(all, weights);
                RunAllCandidates(samples, history, KernelFor(KernelPath::kPlain), all);
                std::vector<int> ranked;
                for (int lane = 0; lane < kLanes; ++lane) {
                    if (LaneShift(lane) <= 12) ranked.push_back(lane);  // not a filler
                }
                std::sort(ranked.begin(), ranked.end(), [&](int a, int b) {
                    return std::pair{LaneScore(all, a), all.tieRank[a]} < std::pair{LaneScore(all, b), all.tieRank[b]};
                });
                // A stream's last lane is mostly near its best: there the
                // leading lanes hold good candidates and prune hardest.
                std::vector<int> lasts(std::begin(lastLanes), std::end(lastLanes));
                lasts.insert(lasts.end(), ranked.begin(), ranked.begin() + 8);
                ranked.resize(kCandidatesPerStream);
                while (LaneScore(all, ranked.back()) > kSearchWithin * LaneScore(all, ranked[0])) ranked.pop_back();
                for (int lastLane : lasts) {
                    const std::string where = signal.name + ", block " + std::to_string(block) + ", last lane " +
                                              std::to_string(lastLane);
                    CandidateLanes lanes;
                    PrepareLanes(lanes, weights);
                    StreamCandidates found;
                    FindCandidates(history, lastLane, samples, kernel, lanes, found);
                    ASSERT_EQ(found.count, static_cast<int>(ranked.size())) << where;
                    for (int b = 0; b < found.count; ++b) {
                        const Candidate& candidate = found.candidates[b];
                        EXPECT_EQ(LaneOf(candidate.predictor, candidate.shift), ranked[b]) << where << " candidate " << b;
                        EXPECT_EQ(candidate.greedyCost, LaneScore(all, ranked[b])) << where << " candidate " << b;
                        EXPECT_EQ(candidate.greedyEnd.last, LaneHistory(all, ranked[b]).last) << where;
                        EXPECT_EQ(candidate.greedyEnd.secondLast, LaneHistory(all, ranked[b]).secondLast) << where;
                        std::int8_t codes[PELORIN_BLOCK_SAMPLES];
                        LaneCodes(all, ranked[b], codes);
                        EXPECT_EQ(std::memcmp(candidate.greedyCodes, codes, sizeof codes), 0) << where << " candidate " << b;
                    }
                }
                BlockChoice choice;
                ChooseHigh(samples, history, KernelFor(KernelPath::kPlain), all, choice);
                history = choice.end;
            }
        }
    }
}

TEST(MaxQuality, EndsEachCallWhereTheDecoderEnds) {
    // The decisions wait for later blocks within a call; whatever the size of
    // the calls, the encoder's history afterwards is the decoder's after all
    // the frames so far.
    for (const Signal& signal : TestSignals(40)) {
        for (std::size_t chunk : {1u, 7u, 40u}) {
            PelorinQualityEncoder encoder = Started(PELORIN_QUALITY_MAX);
            PelorinDecoder decoder;
            PelorinDecoderReset(&decoder);
            for (std::size_t start = 0; start < 40; start += chunk) {
                const std::size_t count = std::min<std::size_t>(chunk, 40 - start);
                std::vector<Frame> frames(count);
                PelorinQualityEncoderBlocks(&encoder, signal.samples.data() + start * PELORIN_BLOCK_SAMPLES, count,
                                            frames[0].data(), PELORIN_KIND_FLAGS_00);
                std::vector<std::int16_t> decoded(count * PELORIN_BLOCK_SAMPLES);
                std::size_t decodedBlocks = 0;
                ASSERT_EQ(PelorinDecodeFrames(&decoder, frames[0].data(), count, decoded.data(), &decodedBlocks),
                          PELORIN_DECODE_SAMPLES);
                ASSERT_EQ(StateOf(encoder).history.last, decoder.lastOutput) << signal.name << " chunk " << chunk << " at " << start;
                ASSERT_EQ(StateOf(encoder).history.secondLast, decoder.secondLastOutput) << signal.name << " chunk " << chunk;
            }
        }
    }
}

TEST(QualityEncoder, FramesCarryTheKindAndAlwaysDecode) {
    // Kinds pass through to the flags byte (never the end frame's 07), and a
    // kind outside 0 to 4 leaves the caller's first two bytes, whatever the
    // quality and however long the call.
    const std::vector<std::int16_t> samples = TestSignals(20)[0].samples;
    const struct {
        BlockKind kind;
        int flags;  // -1: bytes 0 and 1 untouched
    } kinds[] = {{0, 0x00}, {1, 0x01}, {2, 0x06}, {3, 0x02}, {4, 0x03}, {5, -1}, {-1, -1}};
    for (PelorinQuality quality : {PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        for (const auto& k : kinds) {
            PelorinQualityEncoder encoder = Started(quality);
            std::vector<Frame> frames(20);
            for (Frame& frame : frames) frame.fill(0xAA);
            PelorinQualityEncoderBlocks(&encoder, samples.data(), 20, frames[0].data(), k.kind);
            for (const Frame& frame : frames) {
                if (k.flags < 0) {
                    EXPECT_EQ(frame[0], 0xAA);
                    EXPECT_EQ(frame[1], 0xAA);
                    continue;
                }
                EXPECT_EQ(frame[1], k.flags) << "quality " << quality;
                PelorinDecoder decoder;
                PelorinDecoderReset(&decoder);
                std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
                EXPECT_EQ(PelorinDecodeFrame(&decoder, frame.data(), decoded, nullptr), PELORIN_DECODE_SAMPLES);
            }
        }
    }
}

TEST(QualityEncoder, KindsPerBlockChangeOnlyTheFlags) {
    // Block i gets kind i % 6 (5 is unknown); the frames must be those of an
    // all-zero-kind call but for byte 1, or bytes 0 and 1 for the unknown kind.
    const std::vector<std::int16_t> samples = TestSignals(30)[1].samples;
    const std::uint8_t flags[] = {0x00, 0x01, 0x06, 0x02, 0x03};
    std::vector<BlockKind> kinds(30);
    for (std::size_t block = 0; block < kinds.size(); ++block) kinds[block] = static_cast<BlockKind>(block % 6);
    for (PelorinQuality quality : {PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        PelorinQualityEncoder plain = Started(quality), kinded = Started(quality);
        std::vector<Frame> expected(30), frames(30);
        for (Frame& frame : frames) frame.fill(0xAA);
        PelorinQualityEncoderBlocks(&plain, samples.data(), 30, expected[0].data(), PELORIN_KIND_FLAGS_00);
        PelorinQualityEncoderBlocksWithKinds(&kinded, samples.data(), 30, frames[0].data(), kinds.data());
        for (std::size_t block = 0; block < 30; ++block) {
            Frame want = expected[block];
            if (kinds[block] < 5) {
                want[1] = flags[kinds[block]];
            } else {
                want[0] = want[1] = 0xAA;
            }
            EXPECT_EQ(frames[block], want) << "quality " << quality << " block " << block;
        }
        EXPECT_EQ(StateOf(kinded).history.last, StateOf(plain).history.last) << "quality " << quality;
    }
}

TEST(QualityEncoder, ReferenceQualityIsTheReferenceEncoder) {
    for (int mode : {int{PELORIN_WEIGHTING_EQUAL}, int{PELORIN_WEIGHTING_PENALISE_2_4}, int{PELORIN_WEIGHTING_PENALISE_1_4}}) {
        for (const Signal& signal : TestSignals(10)) {
            PelorinQualityEncoder quality = Started(PELORIN_QUALITY_REFERENCE, static_cast<WeightingMode>(mode));
            PelorinEncoder reference;
            PelorinEncoderReset(&reference);
            PelorinEncoderInit(&reference, static_cast<WeightingMode>(mode));
            std::vector<Frame> expected(10);
            std::vector<Frame> frames(10);
            PelorinEncoderBlocks(&reference, signal.samples.data(), 10, expected[0].data(), PELORIN_KIND_FLAGS_02);
            PelorinQualityEncoderBlocks(&quality, signal.samples.data(), 4, frames[0].data(), PELORIN_KIND_FLAGS_02);
            for (int block = 4; block < 10; ++block) {
                PelorinQualityEncoderBlock(&quality, signal.samples.data() + block * PELORIN_BLOCK_SAMPLES,
                                           frames[block].data(), PELORIN_KIND_FLAGS_02);
            }
            EXPECT_EQ(frames, expected) << signal.name << ", mode " << mode;
        }
    }
}

TEST(QualityEncoder, HighDecidesEachBlockAlone) {
    // HIGH has no look-ahead: one call for the buffer or one per block, the
    // frames are the same. (MAX's look-ahead spans calls: see quality_api_test.cpp.)
    for (const Signal& signal : TestSignals(12)) {
        PelorinQualityEncoder whole = Started(PELORIN_QUALITY_HIGH);
        PelorinQualityEncoder single = Started(PELORIN_QUALITY_HIGH);
        std::vector<Frame> expected(12);
        PelorinQualityEncoderBlocks(&whole, signal.samples.data(), 12, expected[0].data(), PELORIN_KIND_FLAGS_00);
        for (int block = 0; block < 12; ++block) {
            Frame frame;
            PelorinQualityEncoderBlock(&single, signal.samples.data() + block * PELORIN_BLOCK_SAMPLES, frame.data(),
                                       PELORIN_KIND_FLAGS_00);
            ASSERT_EQ(frame, expected[block]) << signal.name << ", block " << block;
        }
    }
}

TEST(MaxQuality, BeatsHighOnAMusicLikeSignal) {
    // Not a benchmark: a broken code search or look-ahead shows up here as a
    // loss, while a working one always gains on tones with hiss.
    const std::vector<std::int16_t> samples = TestSignals(60)[2].samples;
    auto error = [&](PelorinQuality quality) {
        const std::vector<Frame> frames = EncodeAll(quality, samples, FastestKernel());
        PelorinDecoder decoder;
        PelorinDecoderReset(&decoder);
        std::vector<std::int16_t> decoded(samples.size());
        std::size_t blocks = 0;
        PelorinDecodeFrames(&decoder, frames[0].data(), frames.size(), decoded.data(), &blocks);
        double total = 0.0;
        for (std::size_t n = 0; n < samples.size(); ++n) total += std::pow(decoded[n] - samples[n], 2);
        return total;
    };
    const double high = error(PELORIN_QUALITY_HIGH);
    EXPECT_LT(error(PELORIN_QUALITY_MAX), 0.95 * high);
    EXPECT_LT(high, error(PELORIN_QUALITY_REFERENCE));
}

}  // namespace
}  // namespace pelorin::quality::test
