// The encoder's fast arithmetic against a plain, straightforward copy of it
// kept here: residuals in doubles, the quantiser multiplying every target by
// the scale and shifting every code word back, one code at a time. Both must
// agree bit for bit: code words, chosen predictor and shift, residuals and
// both histories (sign of zero included), on hostile signals and on long
// random walks, noise and clipped tones, at every predictor and shift.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/block_analysis.h"
#include "encoder/feedback_chain.h"
#include "encoder/quantiser.h"
#include "format/frame_layout.h"
#include "format/predictor_coefficients.h"
#include "../support/test_signals.h"
#include "../support/test_support.h"

namespace pelorin::test {
namespace {

// ---- The plain arithmetic, as the encoder had it before it was made fast.

void PlainQuantise(PelorinEncoder& state, const double residuals[PELORIN_BLOCK_SAMPLES],
                   std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int predictor, int shift) {
    const CoefficientPair& c = PredictorCoefficients[predictor];
    const double scale = static_cast<double>(1 << shift);
    double lastError = state.lastError;
    double secondLastError = state.secondLastError;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const double target = (secondLastError * c.beforePrevious + lastError * c.previous) + residuals[n];
        // The truncation itself has one definition, the encoder's: the fast
        // paths differ from it only in how they reach the same low 32 bits.
        const std::int32_t scaled = TruncateToLow32(target * scale);
        const auto rounded = static_cast<std::int32_t>((static_cast<std::uint32_t>(scaled) + 0x800u) & ~0xFFFu);
        std::int32_t clipped = rounded;
        if (clipped > 0x7FFF) clipped = 0x7FFF;
        if (clipped < -0x8000) clipped = -0x8000;
        codeWords[n] = static_cast<std::int16_t>(clipped);
        const std::int32_t reconstructed = clipped >> shift;
        secondLastError = lastError;
        lastError = static_cast<double>(reconstructed) - target;
    }
    state.lastError = lastError;
    state.secondLastError = secondLastError;
}

struct PlainHistory {
    double values[PELORIN_BLOCK_SAMPLES + 2];  // two samples before the block, then the block
};

PlainHistory PlainConditioned(const PelorinEncoder& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES]) {
    PlainHistory history;
    history.values[0] = state.secondLastSample;
    history.values[1] = state.lastSample;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        double value = samples[n];
        if (value > 30719.0) value = 30719.0;
        if (value < -30720.0) value = -30720.0;
        history.values[n + 2] = value;
    }
    return history;
}

double PlainResiduals(const PlainHistory& history, int predictor, double residuals[PELORIN_BLOCK_SAMPLES]) {
    const CoefficientPair& c = PredictorCoefficients[predictor];
    double peak = 0.0;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const double* h = history.values + n;
        residuals[n] = (h[1] * c.previous + h[0] * c.beforePrevious) + h[2];
        const double magnitude = residuals[n] < 0 ? -residuals[n] : residuals[n];
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

struct PlainChoice {
    int predictor = 0;
    int shift = 0;
    double residuals[PELORIN_BLOCK_SAMPLES];
};

int PlainShiftForPeak(double peak) {
    const auto P = static_cast<int>(peak);
    int shift = 0;
    for (int mask = 0x4000; (mask & (P + mask / 8)) == 0;) {
        ++shift;
        mask /= 2;
        if (shift == 12) break;
    }
    return shift;
}

PlainChoice PlainAnalyse(PelorinEncoder& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES]) {
    const PlainHistory history = PlainConditioned(state, samples);
    double candidates[5][PELORIN_BLOCK_SAMPLES];
    double peaks[5];
    double best = 1.8e307;
    PlainChoice choice;
    for (int i = 0; i < 5; ++i) {
        peaks[i] = PlainResiduals(history, i, candidates[i]);
        const double score = state.predictorWeights[i] * peaks[i];
        if (best > score) {
            best = score;
            choice.predictor = i;
        }
        if (i == 0 && peaks[0] <= 7.0) break;
    }
    state.lastSample = history.values[PELORIN_BLOCK_SAMPLES + 1];
    state.secondLastSample = history.values[PELORIN_BLOCK_SAMPLES];
    choice.shift = PlainShiftForPeak(peaks[choice.predictor]);
    std::memcpy(choice.residuals, candidates[choice.predictor], sizeof choice.residuals);
    return choice;
}

// ---- Comparisons.

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameErrors(const PelorinEncoder& a, const PelorinEncoder& b) {
    return SameBits(a.lastError, b.lastError) && SameBits(a.secondLastError, b.secondLastError);
}

// The block quantiser with the plain rounding policy, which the fast policy
// falls back on for far-out targets and which runs where SSE2 is missing.
void QuantiseWithPlainRounding(PelorinEncoder& state, const double residuals[PELORIN_BLOCK_SAMPLES],
                               std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int predictor, int shift) {
    FeedbackChain<PlainRounding> chain = FeedbackChain<PlainRounding>::Start(state, predictor, shift);
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) codeWords[n] = chain.Quantise(residuals[n]);
    chain.Finish(state);
}

using Quantiser = void (*)(PelorinEncoder&, const double*, std::int16_t*, int, int);
struct NamedQuantiser {
    const char* name;
    Quantiser quantise;
};
const NamedQuantiser kQuantisers[] = {
    {"QuantiseBlock", &QuantiseBlock},
    {"plain rounding", &QuantiseWithPlainRounding},
};

// Quantises the residuals of every predictor at every shift from the stream's
// current error history with each quantiser and with the plain copy, and
// reports the first disagreement ("" when there is none).
std::string CompareEveryPair(const PelorinEncoder& stream, const std::int16_t samples[PELORIN_BLOCK_SAMPLES]) {
    const PlainHistory history = PlainConditioned(stream, samples);
    for (int predictor = 0; predictor < kPredictorCount; ++predictor) {
        double residuals[PELORIN_BLOCK_SAMPLES];
        PlainResiduals(history, predictor, residuals);
        for (int shift = 0; shift <= kMaxShift; ++shift) {
            PelorinEncoder expected = stream;
            std::int16_t expectedWords[PELORIN_BLOCK_SAMPLES];
            PlainQuantise(expected, residuals, expectedWords, predictor, shift);
            for (const NamedQuantiser& q : kQuantisers) {
                PelorinEncoder got = stream;
                std::int16_t words[PELORIN_BLOCK_SAMPLES];
                q.quantise(got, residuals, words, predictor, shift);
                if (std::memcmp(words, expectedWords, sizeof words) != 0 || !SameErrors(got, expected)) {
                    return std::string(q.name) + " differs at predictor " + std::to_string(predictor) + " shift " +
                           std::to_string(shift);
                }
            }
        }
    }
    return "";
}

const AnalysisPath kAnalysisPaths[] = {
    AnalysisPath::kPlain,
#if PELORIN_HAS_VECTOR_UNIT
    AnalysisPath::kVectors,
#endif
};

struct NamedSignal {
    std::string name;
    std::vector<std::int16_t> samples;
};

// Walks the signal block by block with the encoder and with the plain copy
// side by side, checking the analysis, the quantiser and the frame of every
// block; every pairStride-th block also goes through CompareEveryPair.
void ExpectPlainArithmetic(const NamedSignal& signal, WeightingMode mode, std::size_t pairStride) {
    PelorinEncoder encoder = FreshEncoder(mode);
    PelorinEncoder plain = FreshEncoder(mode);
    const std::size_t blocks = signal.samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES), plainFrames(frames.size());
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::int16_t* block = signal.samples.data() + b * PELORIN_BLOCK_SAMPLES;
        const std::string where = signal.name + " mode " + std::to_string(mode) + " block " + std::to_string(b);
        if (b % pairStride == 0) {
            ASSERT_EQ(CompareEveryPair(plain, block), "") << where;
        }

        PelorinEncoder before = plain;
        const PlainChoice choice = PlainAnalyse(plain, block);
        for (AnalysisPath path : kAnalysisPaths) {
            PelorinEncoder analysed = before;
            std::int32_t conditioned[PELORIN_BLOCK_SAMPLES];
            double residuals[PELORIN_BLOCK_SAMPLES];
            int predictor = -1, shift = -1;
            ConditionSamples(block, conditioned);
            AnalyseBlockWith(path, analysed, conditioned, residuals, predictor, shift);
            const std::string on = where + (path == AnalysisPath::kPlain ? " (plain analysis)" : " (vector analysis)");
            ASSERT_EQ(predictor, choice.predictor) << on;
            ASSERT_EQ(shift, choice.shift) << on;
            ASSERT_EQ(std::memcmp(residuals, choice.residuals, sizeof residuals), 0) << on;
            ASSERT_TRUE(SameBits(analysed.lastSample, plain.lastSample)) << on;
            ASSERT_TRUE(SameBits(analysed.secondLastSample, plain.secondLastSample)) << on;
        }

        std::int16_t codeWords[PELORIN_BLOCK_SAMPLES];
        PlainQuantise(plain, choice.residuals, codeWords, choice.predictor, choice.shift);
        PackFrame(choice.predictor, choice.shift, PELORIN_KIND_FLAGS_00, codeWords,
                  plainFrames.data() + b * PELORIN_FRAME_BYTES);
    }
    // The library's own whole-buffer path, which analyses and quantises its
    // own way, must arrive at the same frames and the same state.
    PelorinEncoderBlocks(&encoder, signal.samples.data(), blocks, frames.data(), PELORIN_KIND_FLAGS_00);
    EXPECT_EQ(frames, plainFrames) << signal.name << " mode " << mode;
    EXPECT_TRUE(SameErrors(encoder, plain)) << signal.name << " mode " << mode;
    EXPECT_TRUE(SameBits(encoder.lastSample, plain.lastSample)) << signal.name << " mode " << mode;
}

// A random walk with steps of up to 'step', held inside 16 bits.
std::vector<std::int16_t> RandomWalk(std::size_t count, int step, std::uint64_t seed) {
    Lcg random(seed);
    std::vector<std::int16_t> out(count);
    int value = 0;
    for (auto& sample : out) {
        value += random.Below(2 * step + 1) - step;
        value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
        sample = static_cast<std::int16_t>(value);
    }
    return out;
}

// A tone far beyond full scale, clipped flat at both rails.
std::vector<std::int16_t> ClippedTone(std::size_t count, double cyclesPerSample, double amplitude) {
    return Sine(count, cyclesPerSample, amplitude);  // ToSample clips to 16 bits
}

#ifdef PELORIN_MODEL_HOSTILE_RAW
// The hostile signal of the model tests (tests/model/signals.py), written by
// the build into a raw file, when Python was there to write it.
std::vector<std::int16_t> ModelHostile() {
    std::vector<std::int16_t> out;
    if (std::FILE* file = std::fopen(PELORIN_MODEL_HOSTILE_RAW, "rb")) {
        unsigned char bytes[2];
        while (std::fread(bytes, 1, 2, file) == 2) {
            out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8)));
        }
        std::fclose(file);
    }
    return out;
}
#endif

constexpr std::size_t kBlock = PELORIN_BLOCK_SAMPLES;

TEST(PlainArithmetic, HostileSignalsAtEveryPredictorAndShift) {
    std::vector<NamedSignal> signals = {
        {"hostile 1", Hostile(1200 * kBlock, 1)},
        {"hostile 2", Hostile(1200 * kBlock, 2)},
        {"hostile 3", Hostile(1200 * kBlock, 3)},
    };
#ifdef PELORIN_MODEL_HOSTILE_RAW
    signals.push_back({"model hostile", ModelHostile()});
    ASSERT_GE(signals.back().samples.size(), 1000 * kBlock) << "cannot read " << PELORIN_MODEL_HOSTILE_RAW;
#endif
    for (const NamedSignal& signal : signals) {
        for (WeightingMode mode = 1; mode <= 4; ++mode) ExpectPlainArithmetic(signal, mode, 1);
    }
}

TEST(PlainArithmetic, LongWalksNoiseAndClippedTones) {
    const std::size_t count = 40000 * kBlock;  // about 25 s at 44.1 kHz each
    const NamedSignal signals[] = {
        {"slow random walk", RandomWalk(count, 40, 7)},
        {"fast random walk", RandomWalk(count, 3000, 8)},
        {"quiet noise", Noise(count, 3, 9)},
        {"loud noise", Noise(count, 12000, 10)},
        {"noise beyond full scale", Noise(count, 40000, 11)},
        {"tone clipped at both rails", ClippedTone(count, 0.013, 90000)},
        {"high tone clipped", ClippedTone(count, 0.49, 50000)},
    };
    for (const NamedSignal& signal : signals) ExpectPlainArithmetic(signal, 1, 64);
}

TEST(PlainArithmetic, ShiftOfEveryPeak) {
    // Every whole peak a block can have and beyond, and fractions around
    // each whole one (the peak is truncated first).
    for (int P = 0; P <= 40000; ++P) {
        for (double peak : {P - 0.25, static_cast<double>(P), P + 0.5}) {
            if (peak < 0) continue;
            ASSERT_EQ(ShiftForPeak(peak), PlainShiftForPeak(peak)) << "peak " << peak;
        }
    }
}

TEST(PlainArithmetic, FarOutTargetsWrapAsThePlainTruncation) {
    // Targets the encoder never reaches, where the 64-bit truncation's low
    // 32 bits wrap: the fast rounding hands them to the plain one.
    const double targets[] = {1073741824.0,  -1073741824.0, 2147483647.5, 2147482000.0, -2147483648.0,
                              4294967296.0 + 5000.0,        -4294967296.0 - 5000.0,     1e12,
                              -1e12,         1e300,         -1e300};
    for (double target : targets) {
        for (int shift : {0, 7, 12}) {
            PelorinEncoder expected = FreshEncoder(1), got = FreshEncoder(1);
            double residuals[PELORIN_BLOCK_SAMPLES];
            // Predictor 0 feeds nothing back: every code sees this target.
            for (double& r : residuals) r = target / (1 << shift);
            std::int16_t expectedWords[PELORIN_BLOCK_SAMPLES], words[PELORIN_BLOCK_SAMPLES];
            PlainQuantise(expected, residuals, expectedWords, 0, shift);
            QuantiseBlock(got, residuals, words, 0, shift);
            EXPECT_EQ(std::memcmp(words, expectedWords, sizeof words), 0) << target << " shift " << shift;
            EXPECT_TRUE(SameErrors(got, expected)) << target << " shift " << shift;
        }
    }
}

const QuantiserPath kQuantiserPaths[] = {
    QuantiserPath::kChains,
#if PELORIN_HAS_VECTOR_UNIT
    QuantiserPath::kPairs,
#endif
};

// Quantises one block of each stream side by side on the path and each stream
// alone with the plain copy, from the same states; "" when all agree.
std::string CompareInterleaved(QuantiserPath path, std::vector<PelorinEncoder>& states,
                              const std::vector<PlainChoice>& choices) {
    const std::size_t count = states.size();
    std::vector<PelorinEncoder> got = states;
    std::vector<std::array<std::int16_t, PELORIN_BLOCK_SAMPLES>> words(count), expectedWords(count);
    std::vector<QuantiserInput> inputs;
    for (std::size_t k = 0; k < count; ++k) {
        inputs.push_back({&got[k], choices[k].residuals, choices[k].predictor, choices[k].shift, words[k].data()});
    }
    QuantiseBlocksInterleavedWith(path, inputs.data(), count);
    for (std::size_t k = 0; k < count; ++k) {
        PlainQuantise(states[k], choices[k].residuals, expectedWords[k].data(), choices[k].predictor, choices[k].shift);
        if (words[k] != expectedWords[k] || !SameErrors(got[k], states[k])) return "stream " + std::to_string(k);
    }
    return "";
}

TEST(PlainArithmetic, StreamsInterleavedOnEveryPath) {
    const std::size_t blocks = 1500;
    const std::vector<std::int16_t> signals[] = {
        Hostile(blocks * kBlock, 31), Noise(blocks * kBlock, 20000, 32), Hostile(blocks * kBlock, 33),
        ClippedTone(blocks * kBlock, 0.011, 70000)};
    for (QuantiserPath path : kQuantiserPaths) {
        for (std::size_t count = 1; count <= 4; ++count) {
            std::vector<PelorinEncoder> states;
            for (std::size_t k = 0; k < count; ++k) states.push_back(FreshEncoder(static_cast<WeightingMode>(1 + k)));
            for (std::size_t b = 0; b < blocks; ++b) {
                std::vector<PlainChoice> choices;
                for (std::size_t k = 0; k < count; ++k) {
                    choices.push_back(PlainAnalyse(states[k], signals[k].data() + b * kBlock));
                }
                ASSERT_EQ(CompareInterleaved(path, states, choices), "")
                    << count << " streams, path " << static_cast<int>(path) << ", block " << b;
            }
        }
    }
}

TEST(PlainArithmetic, FarOutTargetBesideAnOrdinaryOne) {
    // Vector paths that take two streams at once fall back to the plain
    // rounding for both when either target is far out.
    for (QuantiserPath path : kQuantiserPaths) {
        for (std::size_t farStream = 0; farStream < 4; ++farStream) {
            std::vector<PelorinEncoder> states(4, FreshEncoder(1));
            std::vector<PlainChoice> choices(4);
            for (std::size_t k = 0; k < 4; ++k) {
                choices[k].predictor = 0;
                choices[k].shift = static_cast<int>(3 * k);
                for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
                    choices[k].residuals[n] = k == farStream ? 2147483647.5 : 1000.0 * n - 9000.0;
                }
            }
            ASSERT_EQ(CompareInterleaved(path, states, choices), "")
                << "far-out stream " << farStream << ", path " << static_cast<int>(path);
        }
    }
}

}  // namespace
}  // namespace pelorin::test
