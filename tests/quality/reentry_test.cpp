// Repeated sections: a block that the player enters both from the block
// before it and, after the jump back, from the section's end. The seam
// decodes as well as the first pass, the frames around it keep their rules
// (reference untouched, the blocks before as a stream ended there, kinds on
// the flags only, any chunking), and what the search records for both
// decoders is what they rebuild.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../support/snr.h"
#include "frame_digest.h"
#include "pelorin.h"
#include "quality/high_search.h"
#include "quality/coded_block.h"
#include "quality/kernels.h"
#include "quality/quality_encoder.h"
#include "quality/quality_state.h"
#include "quality/reentry_search.h"
#include "quality_signals.h"

namespace pelorin::quality::test {
namespace {

constexpr std::size_t kFirstBlock = 12;
constexpr std::size_t kEndBlock = 52;  // one past the section's last block
constexpr std::size_t kBlocks = 64;
constexpr std::size_t kSeamBlocks = 4;

// The loop whose section is kFirstBlock to kEndBlock.
std::vector<std::int16_t> ChordLoop() { return test::ChordLoop(kEndBlock - kFirstBlock, kBlocks); }

std::vector<Frame> Unwritten(std::size_t count) {
    Frame pattern;
    pattern.fill(0xAA);
    return std::vector<Frame>(count, pattern);
}

std::unique_ptr<PelorinQualityEncoder> Started(PelorinQuality quality, WeightingMode mode = PELORIN_WEIGHTING_EQUAL) {
    auto encoder = std::make_unique<PelorinQualityEncoder>();
    EXPECT_EQ(PelorinQualityEncoderStart(encoder.get(), quality, mode), 0);
    return encoder;
}

// The whole signal in one call, entered again at firstBlock from history
// (last, second last) when given.
std::vector<Frame> Encode(PelorinQuality quality, const std::vector<std::int16_t>& samples, const DecoderHistory* entry,
                          const BlockKind* kinds = nullptr, std::size_t sectionEnd = 0) {
    const auto encoder = Started(quality);
    if (entry != nullptr) {
        EXPECT_EQ(PelorinQualityEncoderSetReentry(encoder.get(), kFirstBlock, static_cast<std::int16_t>(entry->last),
                                                  static_cast<std::int16_t>(entry->secondLast)),
                  0);
        if (sectionEnd != 0) {
            EXPECT_EQ(PelorinQualityEncoderSetSectionEnd(encoder.get(), sectionEnd), 0);
        }
    }
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<Frame> frames = Unwritten(blocks);
    PelorinQualityEncoderBlocksWithKinds(encoder.get(), samples.data(), blocks, frames[0].data(), kinds);
    if (kinds == nullptr) {
        std::vector<BlockKind> zeros(blocks, PELORIN_KIND_FLAGS_00);
        std::vector<Frame> again = Unwritten(blocks);
        const auto other = Started(quality);
        if (entry != nullptr) {
            PelorinQualityEncoderSetReentry(other.get(), kFirstBlock, static_cast<std::int16_t>(entry->last),
                                            static_cast<std::int16_t>(entry->secondLast));
            if (sectionEnd != 0) PelorinQualityEncoderSetSectionEnd(other.get(), sectionEnd);
        }
        PelorinQualityEncoderBlocksWithKinds(other.get(), samples.data(), blocks, again[0].data(), zeros.data());
        EXPECT_EQ(frames, again) << "null kinds are not all FLAGS_00";
    }
    return frames;
}

std::vector<Frame> EncodeRepeat(PelorinQuality quality, const std::vector<std::int16_t>& samples,
                                const BlockKind* kinds = nullptr) {
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<Frame> frames = Unwritten(blocks);
    EXPECT_EQ(PelorinQualityEncodeRepeat(quality, PELORIN_WEIGHTING_EQUAL, samples.data(), blocks, kinds, kFirstBlock,
                                         kEndBlock, frames[0].data()),
              0);
    return frames;
}

// The decoder's history after the first count frames.
DecoderHistory HistoryAfter(const std::vector<Frame>& frames, std::size_t count) {
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
    for (std::size_t block = 0; block < count; ++block) PelorinDecodeFrame(&decoder, frames[block].data(), decoded, nullptr);
    return {decoder.lastOutput, decoder.secondLastOutput};
}

// The SNR of the seam blocks as the first pass decodes them, and as the
// player does after jumping back from the section's end.
struct SeamSnr {
    double firstPass;
    double seam;
};

SeamSnr MeasureSeam(const std::vector<std::int16_t>& samples, const std::vector<Frame>& frames) {
    const DecoderHistory entries[2] = {HistoryAfter(frames, kFirstBlock), HistoryAfter(frames, kEndBlock)};
    double snr[2];
    for (int entry = 0; entry < 2; ++entry) {
        PelorinDecoder decoder{entries[entry].last, entries[entry].secondLast, {0, 0}};
        std::int16_t decoded[kSeamBlocks * PELORIN_BLOCK_SAMPLES];
        for (std::size_t block = 0; block < kSeamBlocks; ++block) {
            PelorinDecodeFrame(&decoder, frames[kFirstBlock + block].data(), decoded + block * PELORIN_BLOCK_SAMPLES, nullptr);
        }
        snr[entry] = pelorin::test::SnrDb(std::span(samples).subspan(kFirstBlock * PELORIN_BLOCK_SAMPLES, std::size(decoded)), decoded);
    }
    return {snr[0], snr[1]};
}

TEST(Reentry, TheSeamDecodesAsWellAsTheFirstPass) {
    const std::vector<std::int16_t> samples = ChordLoop();
    for (PelorinQuality quality : {PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        // Without the re-entry the jump lands badly: the fixture shows the fault.
        const SeamSnr plain = MeasureSeam(samples, Encode(quality, samples, nullptr));
        ASSERT_LT(plain.seam, plain.firstPass - 6.0) << "quality " << quality;
        // The jump decodes no worse than the first pass, to within 1 dB
        // (better is no fault: both decoders share the frames).
        const SeamSnr repeated = MeasureSeam(samples, EncodeRepeat(quality, samples));
        EXPECT_GT(repeated.seam, repeated.firstPass - 1.0) << "quality " << quality;
        EXPECT_GT(repeated.seam, plain.seam + 10.0) << "quality " << quality;
        // The first pass pays for the seam, but a few dB only: a choice
        // robust to any history, or one for the wrong history, pays more.
        EXPECT_GT(repeated.firstPass, plain.firstPass - 5.0) << "quality " << quality;
    }
}

TEST(Reentry, ReferenceFramesDoNotChange) {
    const std::vector<std::int16_t> samples = ChordLoop();
    const std::vector<Frame> plain = Encode(PELORIN_QUALITY_REFERENCE, samples, nullptr);
    const DecoderHistory entry = HistoryAfter(plain, kEndBlock);
    EXPECT_EQ(Encode(PELORIN_QUALITY_REFERENCE, samples, &entry), plain);
    EXPECT_EQ(EncodeRepeat(PELORIN_QUALITY_REFERENCE, samples), plain);
}

TEST(Reentry, BlocksBeforeTheReentryAreThoseOfAStreamEndedThere) {
    // HIGH decides every block alone, so the blocks before are untouched;
    // MAX decides its look-ahead before the re-entry, as a flush there does.
    const std::vector<std::int16_t> samples = ChordLoop();
    const DecoderHistory entry{-9000, -8500};
    for (PelorinQuality quality : {PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        const auto ended = Started(quality);
        std::vector<Frame> expected = Unwritten(kFirstBlock);
        const std::size_t written = PelorinQualityEncoderWrite(ended.get(), samples.data(), kFirstBlock, nullptr, expected[0].data());
        PelorinQualityEncoderFlush(ended.get(), expected[written].data());
        const std::vector<Frame> frames = Encode(quality, samples, &entry);
        EXPECT_EQ(std::vector<Frame>(frames.begin(), frames.begin() + kFirstBlock), expected) << "quality " << quality;
        EXPECT_TRUE(frames != Encode(quality, samples, nullptr)) << "quality " << quality << ": the re-entry changed nothing";
    }
}

TEST(Reentry, KindsChangeOnlyTheFlags) {
    // Frames that wait while MAX's look-ahead refills must keep their kinds,
    // and leave bytes 0 and 1 alone for a kind outside 0 to 4.
    const std::vector<std::int16_t> samples = ChordLoop();
    const std::uint8_t flags[] = {0x00, 0x01, 0x06, 0x02, 0x03};
    std::vector<BlockKind> kinds(kBlocks);
    for (std::size_t block = 0; block < kBlocks; ++block) kinds[block] = static_cast<BlockKind>(block % 7) - 1;
    const DecoderHistory entry{4000, 3900};
    for (PelorinQuality quality : {PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        const std::vector<Frame> streamed = Encode(quality, samples, &entry);
        const std::vector<Frame> repeated = EncodeRepeat(quality, samples);
        for (const auto& [kinded, plain] : {std::pair{Encode(quality, samples, &entry, kinds.data()), streamed},
                                            std::pair{EncodeRepeat(quality, samples, kinds.data()), repeated}}) {
            for (std::size_t block = 0; block < kBlocks; ++block) {
                Frame want = plain[block];
                if (kinds[block] >= 0 && kinds[block] < 5) {
                    want[1] = flags[kinds[block]];
                } else {
                    want[0] = want[1] = 0xAA;
                }
                EXPECT_EQ(kinded[block], want) << "quality " << quality << " block " << block;
            }
        }
    }
}

// Where a plain stream's decoder stands before block.
DecoderHistory PlainHistoryBefore(const std::vector<std::int16_t>& samples, PelorinQuality quality, WeightingMode mode,
                                  std::size_t block) {
    const auto encoder = Started(quality, mode);
    std::vector<Frame> frames = Unwritten(block);
    PelorinQualityEncoderBlocks(encoder.get(), samples.data(), block, frames[0].data(), PELORIN_KIND_FLAGS_00);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
    for (const Frame& frame : frames) PelorinDecodeFrame(&decoder, frame.data(), decoded, nullptr);
    return {decoder.lastOutput, decoder.secondLastOutput};
}

TEST(Reentry, MaxWrittenCostIsTheDecodedError) {
    // The stream's decoder follows every frame, the re-entry's included: what
    // MAX believes it wrote is what that decoder leaves, in every mode. The
    // re-entry history is near the stream's own, so that the blocks after it
    // are predicted from both and their two errors differ: the cost is the
    // stream's, not the one the jump back would give.
    std::vector<std::int16_t> samples(kBlocks * PELORIN_BLOCK_SAMPLES);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        samples[n] = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(0.02 * static_cast<double>(n))));
    }
    for (WeightingMode mode = PELORIN_WEIGHTING_EQUAL; mode <= PELORIN_WEIGHTING_PENALISE_1_4; ++mode) {
        const DecoderHistory plain = PlainHistoryBefore(samples, PELORIN_QUALITY_MAX, mode, kFirstBlock);
        const auto encoder = Started(PELORIN_QUALITY_MAX, mode);
        ASSERT_EQ(PelorinQualityEncoderSetReentry(encoder.get(), kFirstBlock, plain.last + 300, plain.secondLast + 200),
                  0);
        std::vector<Frame> frames = Unwritten(kBlocks);
        PelorinQualityEncoderBlocks(encoder.get(), samples.data(), kBlocks, frames[0].data(), PELORIN_KIND_FLAGS_00);
        const QualityState& state = StateOf(*encoder);
        double decodedCost = 0.0;
        PelorinDecoder decoder;
        PelorinDecoderReset(&decoder);
        for (std::size_t block = 0; block < kBlocks; ++block) {
            std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
            ASSERT_EQ(PelorinDecodeFrame(&decoder, frames[block].data(), decoded, nullptr), PELORIN_DECODE_SAMPLES);
            double error = 0.0;
            for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
                const double difference = decoded[n] - samples[block * PELORIN_BLOCK_SAMPLES + n];
                error += difference * difference;
            }
            decodedCost += state.reference.predictorWeights[frames[block][0] >> 4] * error;
        }
        EXPECT_EQ(state.max.writtenCost, decodedCost) << "mode " << mode;
        EXPECT_EQ(state.history.last, decoder.lastOutput) << "mode " << mode;
        EXPECT_EQ(state.history.secondLast, decoder.secondLastOutput) << "mode " << mode;
    }
}

// The decoded squared error of a frame from a history, and where it leaves
// the decoder.
std::int64_t DecodedError(const Frame& frame, const DecoderHistory& from, const std::int16_t* input, DecoderHistory& end) {
    PelorinDecoder decoder{from.last, from.secondLast, {0, 0}};
    std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
    EXPECT_EQ(PelorinDecodeFrame(&decoder, frame.data(), decoded, nullptr), PELORIN_DECODE_SAMPLES);
    std::int64_t error = 0;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int64_t difference = decoded[n] - input[n];
        error += difference * difference;
    }
    end = {decoder.lastOutput, decoder.secondLastOutput};
    return error;
}

TEST(ReentrySearch, RecordsWhatBothDecodersRebuild) {
    // From histories near and far apart, at the rails and in each mode: the
    // errors and histories the choice records are those of its frame decoded
    // from both, its score is their weighted sum, and it is no worse than the
    // HIGH choice for the stream's history alone, which it also offers.
    const DualHistory histories[] = {
        {{100, 90}, {104, 95}}, {{0, 0}, {-20000, -18000}}, {{32767, 32767}, {-32768, -32768}}, {{-500, 800}, {-500, 800}}};
    auto lanes = std::make_unique<CandidateLanes>();
    for (WeightingMode mode : {WeightingMode{PELORIN_WEIGHTING_EQUAL}, WeightingMode{PELORIN_WEIGHTING_PENALISE_1_4}}) {
        PelorinEncoder weights;
        PelorinEncoderReset(&weights);
        PelorinEncoderInit(&weights, mode);
        PrepareLanes(*lanes, weights.predictorWeights);
        for (const Signal& signal : TestSignals(2)) {
            std::int32_t input[PELORIN_BLOCK_SAMPLES];
            WidenBlock(signal.samples.data(), input);
            for (const DualHistory& from : histories) {
                for (int paths : {kDualPathsHigh, kDualPathsMax}) {
                    DualChoice choice;
                    ChooseDual(input, from, weights.predictorWeights, paths, FastestKernel(), *lanes, choice);
                    Frame frame;
                    PackCodes(choice.predictor, choice.shift, choice.codes, PELORIN_KIND_FLAGS_00, frame.data());
                    DualHistory end{};
                    EXPECT_EQ(choice.streamError, DecodedError(frame, from.stream, signal.samples.data(), end.stream)) << signal.name;
                    EXPECT_EQ(choice.entryError, DecodedError(frame, from.entry, signal.samples.data(), end.entry)) << signal.name;
                    EXPECT_EQ(std::memcmp(&choice.end, &end, sizeof end), 0) << signal.name;
                    const double weight = weights.predictorWeights[choice.predictor];
                    EXPECT_EQ(choice.score, weight * static_cast<double>(choice.streamError + choice.entryError)) << signal.name;

                    BlockChoice high;
                    ChooseHigh(input, from.stream, FastestKernel(), *lanes, high);
                    Frame highFrame;
                    PackCodes(high.predictor, high.shift, high.codes, PELORIN_KIND_FLAGS_00, highFrame.data());
                    DualHistory unused{};
                    const auto highBoth = DecodedError(highFrame, from.stream, signal.samples.data(), unused.stream) +
                                          DecodedError(highFrame, from.entry, signal.samples.data(), unused.entry);
                    EXPECT_LE(choice.score, weights.predictorWeights[high.predictor] * static_cast<double>(highBoth))
                        << signal.name << ", paths " << paths;
                }
            }
        }
    }
}

TEST(Reentry, RefusesABlockAlreadyGivenAndANullEncoder) {
    EXPECT_EQ(PelorinQualityEncoderSetReentry(nullptr, 0, 0, 0), -1);
    const std::vector<std::int16_t> samples = ChordLoop();
    for (PelorinQuality quality : {PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        const auto encoder = Started(quality);
        std::vector<Frame> frames = Unwritten(kBlocks);
        PelorinQualityEncoderWrite(encoder.get(), samples.data(), 10, nullptr, frames[0].data());
        const PelorinQualityEncoder before = *encoder;
        for (std::size_t given : {std::size_t{0}, std::size_t{9}}) {
            EXPECT_EQ(PelorinQualityEncoderSetReentry(encoder.get(), given, 100, 100), -1) << "quality " << quality;
            EXPECT_EQ(std::memcmp(encoder.get(), &before, sizeof before), 0) << "quality " << quality;
        }
        // The next block has not been given yet.
        EXPECT_EQ(PelorinQualityEncoderSetReentry(encoder.get(), 10, 100, 100), 0) << "quality " << quality;
    }
}

TEST(EncodeRepeat, RefusesBadArgumentsAndWritesNothing) {
    const std::vector<std::int16_t> samples = ChordLoop();
    const struct {
        PelorinQuality quality;
        int mode;
        std::size_t firstBlock;
        std::size_t endBlock;
    } refused[] = {
        {3, PELORIN_WEIGHTING_EQUAL, 1, 5},        {PELORIN_QUALITY_MAX, 0, 1, 5},
        {PELORIN_QUALITY_HIGH, 5, 1, 5},           {PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL, 5, 5},
        {PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL, 6, 5}, {PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL, 1, kBlocks + 1},
    };
    for (const auto& c : refused) {
        std::vector<Frame> frames = Unwritten(kBlocks);
        EXPECT_EQ(PelorinQualityEncodeRepeat(c.quality, static_cast<WeightingMode>(c.mode), samples.data(), kBlocks,
                                             nullptr, c.firstBlock, c.endBlock, frames[0].data()),
                  -1)
            << "quality " << c.quality << ", mode " << c.mode << ", section " << c.firstBlock << "-" << c.endBlock;
        EXPECT_EQ(frames, Unwritten(kBlocks));
    }
    // The whole sound as the section is accepted.
    std::vector<Frame> frames = Unwritten(kBlocks);
    EXPECT_EQ(PelorinQualityEncodeRepeat(PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL, samples.data(), kBlocks, nullptr,
                                         0, kBlocks, frames[0].data()),
              0);
}

TEST(EncodeRepeat, FramesAreThoseOfTheHistoryThatEndsTheirSection) {
    // Sections of a few blocks lie wholly in the run chosen for both
    // histories, so the history that ends them moves with the re-entry's.
    // On these two sines the first pass's history changes the frames and
    // is not the one they end with; the passes go on to a history that
    // reproduces itself, and encoding with it gives the same frames (the
    // passes, which stop once the section is decided, decide it as a whole
    // pass does).
    const struct {
        PelorinQuality quality;
        double slowTone;  // radians per sample
        std::size_t sectionBlocks;
    } cases[] = {{PELORIN_QUALITY_HIGH, 0.11, 4}, {PELORIN_QUALITY_MAX, 0.21, 2}};
    for (const auto& c : cases) {
        std::vector<std::int16_t> samples(kBlocks * PELORIN_BLOCK_SAMPLES);
        for (std::size_t n = 0; n < samples.size(); ++n) {
            const double t = static_cast<double>(n);
            samples[n] = ToSample(8000.0 * std::sin(c.slowTone * t) + 3000.0 * std::sin(0.31 * t));
        }
        const std::size_t end = kFirstBlock + c.sectionBlocks;
        std::vector<Frame> frames = Unwritten(kBlocks);
        ASSERT_EQ(PelorinQualityEncodeRepeat(c.quality, PELORIN_WEIGHTING_EQUAL, samples.data(), kBlocks, nullptr,
                                             kFirstBlock, end, frames[0].data()),
                  0);
        const DecoderHistory firstPass = HistoryAfter(Encode(c.quality, samples, nullptr), end);
        const DecoderHistory repeated = HistoryAfter(frames, end);
        // Whether the end is steered is the repeat's choice: the frames are
        // those of one of the two.
        bool found = false;
        for (std::size_t sectionEnd : {std::size_t{0}, end}) {
            if (Encode(c.quality, samples, &repeated, nullptr, sectionEnd) != frames) continue;
            found = true;
            EXPECT_TRUE(Encode(c.quality, samples, &firstPass, nullptr, sectionEnd) != frames)
                << "quality " << c.quality << ": the fixture no longer needs a second pass";
        }
        EXPECT_TRUE(found) << "quality " << c.quality;
    }
}

TEST(Reentry, TheSectionEndsWhereTheStreamStoodBeforeItsStart) {
    // Steered, the section's last block leaves the decoder close to the
    // history that preceded the re-entry block, so the jump lands nearly
    // where that block was chosen for; the cost is two samples' error.
    // (Whether PelorinQualityEncodeRepeat steers is its own choice.)
    const std::vector<std::int16_t> samples = ChordLoop();
    auto gap = [](const DecoderHistory& a, const DecoderHistory& b) {
        return std::abs(a.last - b.last) + std::abs(a.secondLast - b.secondLast);
    };
    for (PelorinQuality quality : {PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        const std::vector<Frame> plain = Encode(quality, samples, nullptr);
        const int plainGap = gap(HistoryAfter(plain, kFirstBlock), HistoryAfter(plain, kEndBlock));
        const DecoderHistory entry = HistoryAfter(plain, kEndBlock);
        const std::vector<Frame> repeated = Encode(quality, samples, &entry, nullptr, kEndBlock);
        const int steeredGap = gap(HistoryAfter(repeated, kFirstBlock), HistoryAfter(repeated, kEndBlock));
        EXPECT_LT(steeredGap * 4, plainGap) << "quality " << quality << ": " << steeredGap << " against " << plainGap;
        // The steered block pays about the two samples' mismatch, no more.
        double before = 0.0;
        double after = 0.0;
        for (const auto& [frames, error] : {std::pair{&plain, &before}, std::pair{&repeated, &after}}) {
            const DecoderHistory from = HistoryAfter(*frames, kEndBlock - 1);
            DecoderHistory unused{};
            *error = static_cast<double>(
                DecodedError((*frames)[kEndBlock - 1], from, &samples[(kEndBlock - 1) * PELORIN_BLOCK_SAMPLES], unused));
        }
        const double squaredGap = static_cast<double>(plainGap) * plainGap;
        EXPECT_LT(after, before + 2.0 * squaredGap) << "quality " << quality << ": " << before << " before";
    }
}

TEST(Reentry, SectionEndNeedsAReentryBeforeIt) {
    EXPECT_EQ(PelorinQualityEncoderSetSectionEnd(nullptr, 5), -1);
    const std::vector<std::int16_t> samples = ChordLoop();
    const auto encoder = Started(PELORIN_QUALITY_HIGH);
    EXPECT_EQ(PelorinQualityEncoderSetSectionEnd(encoder.get(), 20), -1) << "no re-entry";
    ASSERT_EQ(PelorinQualityEncoderSetReentry(encoder.get(), 10, 100, 100), 0);
    const PelorinQualityEncoder before = *encoder;
    for (std::size_t end : {std::size_t{0}, std::size_t{10}}) {
        EXPECT_EQ(PelorinQualityEncoderSetSectionEnd(encoder.get(), end), -1) << "end " << end;
        EXPECT_EQ(std::memcmp(encoder.get(), &before, sizeof before), 0);
    }
    EXPECT_EQ(PelorinQualityEncoderSetSectionEnd(encoder.get(), 11), 0);
    // Once the re-entry block is given, the section can no longer be named.
    std::vector<Frame> frames = Unwritten(kBlocks);
    PelorinQualityEncoderWrite(encoder.get(), samples.data(), 11, nullptr, frames[0].data());
    EXPECT_EQ(PelorinQualityEncoderSetSectionEnd(encoder.get(), 30), -1);
}

// The chord loop with a re-entry and a steered section end, through the
// given kernel.
std::vector<Frame> EncodeWithKernel(PelorinQuality quality, const std::vector<std::int16_t>& samples, LaneKernel kernel) {
    const auto encoder = Started(quality);
    EXPECT_EQ(PelorinQualityEncoderSetReentry(encoder.get(), kFirstBlock, 9000, 8700), 0);
    EXPECT_EQ(PelorinQualityEncoderSetSectionEnd(encoder.get(), kEndBlock), 0);
    std::vector<Frame> frames = Unwritten(kBlocks);
    EncodeBlocks(*encoder, samples.data(), kBlocks, frames[0].data(), {nullptr, PELORIN_KIND_FLAGS_00}, kernel);
    return frames;
}

TEST(Reentry, FramesAreTheSameWithEveryKernelAndBuild) {
    // The blocks chosen for both histories run the kernels too; every kernel,
    // compiler and flag must give these frames (a change to the search
    // changes the digests on purpose).
    const std::vector<std::int16_t> samples = ChordLoop();
    const struct {
        PelorinQuality quality;
        std::uint64_t digest;
    } expected[] = {{PELORIN_QUALITY_HIGH, 5266067546970359430u}, {PELORIN_QUALITY_MAX, 1673747090410161690u}};
    for (const auto& e : expected) {
        for (KernelPath path : kEveryKernelPath) {
            const LaneKernel kernel = KernelFor(path);
            if (kernel == nullptr) continue;
            EXPECT_EQ(Digest(EncodeWithKernel(e.quality, samples, kernel)), e.digest)
                << "quality " << e.quality << ", kernel " << static_cast<int>(path);
        }
    }
}

}  // namespace
}  // namespace pelorin::quality::test
