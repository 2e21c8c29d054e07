// Noise shaping at HIGH and MAX: which qualities take it, the same frames
// through every chunking, kernel and segmenting of a stream, the noise moved
// under the signal, and the filter's backing off where shaping does not pay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_digest.h"
#include "pelorin.h"
#include "quality/coded_block.h"
#include "quality/kernels.h"
#include "quality/masking_threshold.h"
#include "quality/noise_shaping.h"
#include "quality/quality_encoder.h"
#include "quality/quality_state.h"
#include "quality_signals.h"
#include "../support/snr.h"

namespace pelorin::quality::test {
namespace {

constexpr PelorinQuality kShapedHigh = PELORIN_QUALITY_HIGH | PELORIN_QUALITY_NOISE_SHAPING;
constexpr PelorinQuality kShapedMax = PELORIN_QUALITY_MAX | PELORIN_QUALITY_NOISE_SHAPING;
constexpr std::size_t kSegment = PELORIN_QUALITY_SEGMENT_BLOCKS;
constexpr std::size_t kLead = PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS;

std::unique_ptr<PelorinQualityEncoder> Started(PelorinQuality quality) {
    auto encoder = std::make_unique<PelorinQualityEncoder>();
    EXPECT_EQ(PelorinQualityEncoderStart(encoder.get(), quality, PELORIN_WEIGHTING_EQUAL), 0);
    return encoder;
}

// Music-like: a chord with a decaying envelope over a quiet hiss, its
// energy low in the spectrum, as most recordings' is (at 262, 350 and 524
// Hz at 44.1 kHz, times pitch).
std::vector<std::int16_t> Chord(std::size_t blocks, std::uint64_t seed, double pitch = 1.0) {
    const double pi = 3.14159265358979323846;
    const std::vector<std::int16_t> hiss = pelorin::test::Noise(blocks * PELORIN_BLOCK_SAMPLES, 40.0, seed);
    std::vector<std::int16_t> samples(hiss.size());
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n);
        const double envelope = std::exp(-3.0 * std::fmod(t, 11025.0) / 11025.0);
        samples[n] =
            ToSample(envelope * (7000.0 * std::sin(2.0 * pi * pitch * t / 168.0) +
                                 3000.0 * std::sin(2.0 * pi * pitch * t / 126.1) +
                                 1500.0 * std::sin(2.0 * pi * pitch * t / 84.2)) +
                     hiss[n]);
    }
    return samples;
}

std::vector<Frame> Whole(PelorinQuality quality, const std::vector<std::int16_t>& samples) {
    const auto encoder = Started(quality);
    std::vector<Frame> frames(samples.size() / PELORIN_BLOCK_SAMPLES);
    PelorinQualityEncoderBlocks(encoder.get(), samples.data(), frames.size(), frames[0].data(), PELORIN_KIND_FLAGS_00);
    return frames;
}

std::vector<Frame> InChunks(PelorinQuality quality, const std::vector<std::int16_t>& samples,
                            const std::vector<std::size_t>& chunks) {
    const auto encoder = Started(quality);
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<Frame> frames(blocks + PELORIN_QUALITY_MAX_HELD_BLOCKS);
    std::size_t fed = 0, written = 0;
    for (std::size_t c = 0; fed < blocks; ++c) {
        const std::size_t count = std::min(chunks[c % chunks.size()], blocks - fed);
        written += PelorinQualityEncoderWrite(encoder.get(), samples.data() + fed * PELORIN_BLOCK_SAMPLES, count,
                                              nullptr, frames[written].data());
        fed += count;
        EXPECT_LE(fed - written, std::size_t{PELORIN_QUALITY_MAX_HELD_BLOCKS});
    }
    written += PelorinQualityEncoderFlush(encoder.get(), frames[written].data());
    EXPECT_EQ(written, blocks);
    frames.resize(blocks);
    return frames;
}

std::vector<std::int16_t> Decoded(const std::vector<Frame>& frames) {
    std::vector<std::int16_t> decoded(frames.size() * PELORIN_BLOCK_SAMPLES);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::size_t blocks = 0;
    EXPECT_EQ(PelorinDecodeFrames(&decoder, frames[0].data(), frames.size(), decoded.data(), &blocks),
              PELORIN_DECODE_SAMPLES);
    return decoded;
}

TEST(NoiseShaping, IsTakenByHighAndMaxAlone) {
    PelorinQualityEncoder encoder;
    std::fill(std::begin(encoder.opaque), std::end(encoder.opaque), 0x5A5A5A5A5A5A5A5Au);
    const PelorinQualityEncoder before = encoder;
    for (PelorinQuality refused : {PELORIN_QUALITY_REFERENCE | PELORIN_QUALITY_NOISE_SHAPING,
                                   PELORIN_QUALITY_NOISE_SHAPING | 3, PELORIN_QUALITY_HIGH | 0x200}) {
        EXPECT_EQ(PelorinQualityEncoderStart(&encoder, refused, PELORIN_WEIGHTING_EQUAL), -1) << refused;
        EXPECT_EQ(std::memcmp(&encoder, &before, sizeof encoder), 0) << refused;
        std::int16_t samples[PELORIN_BLOCK_SAMPLES] = {};
        std::uint8_t frame[PELORIN_FRAME_BYTES] = {};
        EXPECT_EQ(PelorinQualityEncodeSegment(refused, PELORIN_WEIGHTING_EQUAL, samples, 0, 1, nullptr, frame), -1);
    }
    EXPECT_EQ(PelorinQualityEncoderStart(&encoder, kShapedHigh, PELORIN_WEIGHTING_EQUAL), 0);
    EXPECT_EQ(PelorinQualityEncoderStart(&encoder, kShapedMax, PELORIN_WEIGHTING_PENALISE_1_4), 0);
}

TEST(NoiseShaping, AnyChunkingAndKernelGivesTheFramesOfOneCall) {
    std::vector<std::int16_t> samples = Chord(60, 3);
    for (const Signal& signal : TestSignals(6))
        samples.insert(samples.end(), signal.samples.begin(), signal.samples.end());
    const std::vector<std::vector<std::size_t>> chunkings = {{1}, {7}, {0, 3, 0, 29, 1, 2, 40}, {kSegment}};
    for (PelorinQuality quality : {kShapedHigh, kShapedMax}) {
        const std::vector<Frame> whole = Whole(quality, samples);
        EXPECT_NE(whole, Whole(quality & ~PELORIN_QUALITY_NOISE_SHAPING, samples)) << quality;
        for (const auto& chunks : chunkings) {
            EXPECT_EQ(InChunks(quality, samples, chunks), whole) << "quality " << quality << ", chunk " << chunks[0];
        }
        for (KernelPath path : kEveryKernelPath) {
            const LaneKernel kernel = KernelFor(path);
            if (kernel == nullptr) continue;
            PelorinQualityEncoder encoder;
            ASSERT_EQ(PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL), 0);
            std::vector<Frame> frames(whole.size());
            EncodeBlocks(encoder, samples.data(), frames.size(), frames[0].data(), {}, kernel);
            EXPECT_EQ(frames, whole) << "quality " << quality << ", kernel path " << static_cast<int>(path);
        }
    }
}

TEST(NoiseShaping, MaxLooksAheadAcrossBlocks) {
    // Shaped MAX holds its blocks as plain MAX does, and what it gains by
    // deciding them later is a lower weighted error than deciding each at
    // once, as a look-ahead of one block does.
    const std::vector<std::int16_t> samples = Chord(300, 21);
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    const auto held = Started(kShapedMax);
    std::vector<Frame> frames(blocks);
    EXPECT_EQ(PelorinQualityEncoderWrite(held.get(), samples.data(), kMaxHeldBlocks, nullptr, frames[0].data()), 0u);
    double cost[2] = {};
    for (int depth : {1, kMaxDelay}) {
        const auto encoder = Started(kShapedMax);
        StateOf(*encoder).max.depth = depth;
        PelorinQualityEncoderBlocks(encoder.get(), samples.data(), blocks, frames[0].data(), PELORIN_KIND_FLAGS_00);
        cost[depth == 1 ? 0 : 1] = StateOf(*encoder).max.writtenCost;
    }
    EXPECT_LT(cost[1], cost[0] * 0.99);
}

TEST(NoiseShaping, EveryMaxStreamCarriesTheErrorsItsBlocksLeave) {
    // After each block, each way of coding the stream that the search
    // carries holds the errors its own frames leave: those written, then its
    // held blocks. A flush midway decides them all, and the search goes on
    // from the stream as decided. A short look-ahead decides blocks that
    // some streams coded otherwise, which drops them from among the others.
    std::vector<std::int16_t> samples = Chord(120, 31);
    for (const Signal& signal : TestSignals(4))
        samples.insert(samples.end(), signal.samples.begin(), signal.samples.end());
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    for (int depth : {kMaxDelay, 2}) {
        const auto encoder = Started(kShapedMax);
        StateOf(*encoder).max.depth = depth;
        std::vector<Frame> frames(blocks);
        std::size_t written = 0;
        int streamsChecked = 0;
        // What the frames given leave, the latest first: the input less
        // the decoded sound, at sample j from the end.
        auto errorAt = [&](const std::vector<Frame>& given, int j) {
            const std::vector<std::int16_t> decoded = Decoded(given);
            const std::size_t n = decoded.size() - 1 - static_cast<std::size_t>(j);
            return samples[n] - decoded[n];
        };
        for (std::size_t block = 0; block < blocks; ++block) {
            if (block == 60) {
                written += PelorinQualityEncoderFlush(encoder.get(), frames[written].data());
                const std::vector<Frame> decided(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(written));
                for (int j = 0; j < kShapingOrder; ++j) {
                    ASSERT_EQ(StateOf(*encoder).shaping.errors.recent[j], errorAt(decided, j)) << "depth " << depth;
                }
            }
            written += PelorinQualityEncoderWrite(encoder.get(), samples.data() + block * PELORIN_BLOCK_SAMPLES, 1,
                                                  nullptr, frames[written].data());
            const MaxLookahead& search = StateOf(*encoder).max;
            for (int k = 0; k < search.streamCount; ++k) {
                const MaxStream& stream = search.generations[search.current][k];
                std::vector<Frame> own(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(written));
                for (int i = 0; i < search.held; ++i) {
                    const PendingBlock& pending = stream.pending[(search.oldest + i) % kMaxDelay];
                    own.emplace_back();
                    PackCodes(pending.predictor, pending.shift, pending.codes, PELORIN_KIND_FLAGS_00, own.back().data());
                }
                ASSERT_EQ(own.size(), block + 1);
                for (int j = 0; j < kShapingOrder; ++j) {
                    ASSERT_EQ(search.shaped.errors[k].recent[j], errorAt(own, j))
                        << "depth " << depth << ", block " << block << ", stream " << k << ", error " << j;
                }
                ++streamsChecked;
            }
        }
        EXPECT_GT(streamsChecked, static_cast<int>(2 * blocks)) << "depth " << depth;
    }
}

TEST(NoiseShaping, MaxsSerialPassWritesTheFramesOfItsSegments) {
    // Cut in three, the last short: each segment on its own, from its
    // lead-in, gives the frames of one call and of calls across the cuts.
    const std::size_t blocks = 2 * kSegment + 300;
    const std::vector<std::int16_t> samples = Chord(blocks, 5);
    std::vector<Frame> segmented(blocks);
    for (std::size_t first = 0; first < blocks; first += kSegment) {
        ASSERT_EQ(PelorinQualityEncodeSegment(kShapedMax, PELORIN_WEIGHTING_EQUAL,
                                              samples.data() + first * PELORIN_BLOCK_SAMPLES, std::min(kLead, first),
                                              std::min(kSegment, blocks - first), nullptr, segmented[first].data()),
                  0);
    }
    EXPECT_EQ(Whole(kShapedMax, samples), segmented);
    EXPECT_EQ(InChunks(kShapedMax, samples, {kSegment - kLead, 13, kLead - 13, 1, 4000}), segmented);
    // The cut matters: the frames after it are not those of a stream that
    // was never cut, whose window and errors run on across it.
    PelorinQualityEncoder uncut;
    ASSERT_EQ(PelorinQualityEncoderStart(&uncut, kShapedMax, PELORIN_WEIGHTING_EQUAL), 0);
    StateOf(uncut).cuts.on = false;
    std::vector<Frame> frames(blocks);
    PelorinQualityEncoderBlocks(&uncut, samples.data(), blocks, frames[0].data(), PELORIN_KIND_FLAGS_00);
    EXPECT_FALSE(std::equal(frames.begin() + kSegment, frames.begin() + kSegment + 8, segmented.begin() + kSegment));
}

// The noise's power above and below a quarter of the sample rate, by its
// first differences and sums (whose gains are 4 sin^2 and 4 cos^2 of half
// the frequency): their ratio grows as the noise moves up.
double HighToLow(const std::vector<std::int16_t>& samples, const std::vector<std::int16_t>& decoded) {
    double differences = 0.0, sums = 0.0;
    for (std::size_t n = 1; n < samples.size(); ++n) {
        const double now = decoded[n] - samples[n];
        const double before = decoded[n - 1] - samples[n - 1];
        differences += (now - before) * (now - before);
        sums += (now + before) * (now + before);
    }
    return differences / sums;
}

TEST(NoiseShaping, MovesTheNoiseUnderTheSignal) {
    // The chord two octaves up, at 1 to 2 kHz, where the bands are as narrow
    // as the ear's: shaped, the noise follows it down, for some plain SNR.
    const std::vector<std::int16_t> samples = Chord(800, 9, 4.0);
    for (PelorinQuality quality : {PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        const std::vector<std::int16_t> flat = Decoded(Whole(quality, samples));
        const std::vector<std::int16_t> shaped = Decoded(Whole(quality | PELORIN_QUALITY_NOISE_SHAPING, samples));
        EXPECT_LT(HighToLow(samples, shaped) * 1.2, HighToLow(samples, flat)) << quality;
        const double flatSnr = pelorin::test::SnrDb(samples, flat);
        const double shapedSnr = pelorin::test::SnrDb(samples, shaped);
        EXPECT_LT(shapedSnr, flatSnr) << quality;
        EXPECT_GT(shapedSnr, flatSnr - 8.0) << quality;
    }
}

// The filter after the window has seen the signal's blocks.
ShapingFilter FilterAfter(const std::vector<std::int16_t>& samples) {
    ShapingState shaping;
    StartShaping(shaping, true, false);
    for (std::size_t at = 0; at < samples.size(); at += PELORIN_BLOCK_SAMPLES)
        ObserveBlock(shaping, samples.data() + at);
    FilterFor(shaping.analysis, false, shaping.filter);
    return shaping.filter;
}

int LargestTap(const ShapingFilter& filter) {
    int largest = 0;
    for (std::int32_t tap : filter.taps) largest = std::max(largest, std::abs(tap));
    return largest;
}

TEST(NoiseShaping, ShapesSoundButLeavesSilenceAndQuietSoundFlat) {
    constexpr std::size_t kCount = 200 * PELORIN_BLOCK_SAMPLES;
    const int one = 1 << kShapingTapBits;
    // The chord's window is one whose fading correlation stops being a true
    // one at some order: the fit must stop there, not give up.
    EXPECT_GT(LargestTap(FilterAfter(Chord(200, 1, 4.0))), one / 8) << "music-like: shaped";
    EXPECT_EQ(LargestTap(FilterAfter(std::vector<std::int16_t>(kCount, 0))), 0) << "silence";
    EXPECT_EQ(LargestTap(FilterAfter(pelorin::test::Noise(kCount, 1.0, 4))), 0) << "too quiet to matter";
    // With a flat filter the shaped searches are the plain ones, MAX's
    // look-ahead and all.
    const std::vector<std::int16_t> quiet = pelorin::test::Noise(kCount, 1.0, 8);
    EXPECT_EQ(Whole(kShapedHigh, quiet), Whole(PELORIN_QUALITY_HIGH, quiet));
    EXPECT_EQ(Whole(kShapedMax, quiet), Whole(PELORIN_QUALITY_MAX, quiet));
}

// The noise's target written out plainly, from the formulas the tables come
// from: the envelope on 64 frequencies by complex sums, each band's mask as
// the sum over every band of its power under the slopes (6 dB under, less
// where a band is wider than a critical band: by the square of their ratio,
// or the fourth power deeper), the target its square root or, deeper, its
// 3/4 power held under the square root scaled to the same sum, and the
// target's autocorrelation by cosines.
double Bark(double hz) { return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500.0) * (hz / 7500.0)); }

std::vector<double> PlainTargetCorrelation(const std::vector<double>& envelope, double power, bool deeper) {
    const double pi = 3.14159265358979323846;
    constexpr int kGrid = 64;
    std::vector<double> spectrum(kGrid), bark(kGrid), quiet(kGrid), weight(kGrid);
    for (int i = 0; i < kGrid; ++i) {
        const double w = pi * (i + 0.5) / kGrid;
        const double hz = (i + 0.5) * 22050.0 / kGrid;
        double re = 0.0, im = 0.0;
        for (std::size_t k = 0; k < envelope.size(); ++k) {
            re += envelope[k] * std::cos(static_cast<double>(k) * w);
            im -= envelope[k] * std::sin(static_cast<double>(k) * w);
        }
        spectrum[i] = power / (re * re + im * im);
        bark[i] = Bark(hz);
        const double khz = hz / 1000.0;
        const double spl = std::min(40.0, 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) +
                                              1e-3 * std::pow(khz, 4.0));
        const double band = 25.0 + 75.0 * std::pow(1.0 + 1.4 * khz * khz, 0.69);
        quiet[i] = 32767.0 * 32767.0 / 2.0 * std::pow(10.0, (spl - 92.0) / 10.0) * (22050.0 / kGrid) / band * kGrid *
                   28.0 / (1.0 - 0.985);
        weight[i] = std::pow(10.0, -0.6) * std::pow(std::min(1.0, band / (22050.0 / kGrid)), deeper ? 4.0 : 2.0);
    }
    std::vector<double> mask(kGrid);
    for (int i = 0; i < kGrid; ++i) {
        double excitation = 0.0;
        for (int j = 0; j < kGrid; ++j) {
            const double slope = j <= i ? 10.0 : 27.0;  // dB a Bark, from maskers below and above
            excitation += spectrum[j] * std::pow(10.0, -slope * std::abs(bark[i] - bark[j]) / 10.0);
        }
        mask[i] = excitation * weight[i] + quiet[i];
    }
    double halfSum = 0.0, deeperSum = 0.0;
    for (int i = 0; i < kGrid; ++i) {
        halfSum += std::pow(mask[i], 0.5);
        deeperSum += std::pow(mask[i], 0.75);
    }
    std::vector<double> correlation(kShapingOrder + 1, 0.0);
    for (int i = 0; i < kGrid; ++i) {
        const double half = std::pow(mask[i], 0.5);
        const double target = deeper ? std::min(std::pow(mask[i], 0.75), half * deeperSum / halfSum) : half;
        for (int k = 0; k <= kShapingOrder; ++k) correlation[k] += target * std::cos(k * pi * (i + 0.5) / kGrid);
    }
    return correlation;
}

TEST(NoiseShaping, TargetFollowsTheMaskingThreshold) {
    // Envelopes as the window gives them: a resonance low in the spectrum
    // (music), one high, a flat one; loud, and quiet enough that the
    // threshold in quiet shapes the target.
    struct Case {
        const char* name;
        std::vector<double> envelope;
        double power;
    };
    const std::vector<Case> cases = {
        {"low resonance, loud", {1.0, -1.9, 0.95}, 1.0e9},
        {"low resonance, quiet", {1.0, -1.9, 0.95}, 1.0e4},
        {"high resonance", {1.0, 1.2, 0.6, 0.1}, 1.0e10},
        {"flat", {1.0}, 1.0e11},
        {"flat, quiet", {1.0}, 1.0e6},
    };
    for (const Case& c : cases) {
        double envelope[kShapingOrder + 1] = {};
        std::copy(c.envelope.begin(), c.envelope.end(), envelope);
        for (const bool deeper : {false, true}) {
            double correlation[kShapingOrder + 1];
            NoiseTargetCorrelation(envelope, c.power, deeper, correlation);
            const std::vector<double> plain = PlainTargetCorrelation(c.envelope, c.power, deeper);
            for (int k = 0; k <= kShapingOrder; ++k) {
                EXPECT_NEAR(correlation[k], plain[k], 1e-9 * plain[0])
                    << c.name << (deeper ? ", deeper" : "") << ", lag " << k;
            }
        }
    }
}

TEST(NoiseShaping, FramesArePinned) {
    // The window's doubles, the filter's integers and the searches give the
    // same frames with every compiler, flag and kernel: every build of the
    // suite checks these digests. The signals: the chord, and the hostile
    // extremes where the codes clip and the feedback is held.
    std::vector<std::int16_t> samples = Chord(300, 12);
    const std::vector<std::int16_t> hostile = pelorin::test::Hostile(300 * PELORIN_BLOCK_SAMPLES, 13);
    samples.insert(samples.end(), hostile.begin(), hostile.end());
    EXPECT_EQ(Digest(Whole(kShapedHigh, samples)), 11571799418043151768u) << "high";
    EXPECT_EQ(Digest(Whole(kShapedMax, samples)), 3847567147987532444u) << "max";
}

}  // namespace
}  // namespace pelorin::quality::test
