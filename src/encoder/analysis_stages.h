// The block analysis in stages small enough to run between the steps of
// another block's quantiser: the pairing of the samples, one predictor's peak
// at a time, and the choice with its residuals. Everything is inline so that
// the stages can sit in the quantiser's loop without a call, which would
// spill the feedback chain's registers.
#pragma once

#include <bit>
#include <cstdint>

#include "encoder_state.h"
#include "format/predictor_coefficients.h"
#include "vector_unit.h"

namespace pelorin {

namespace analysis {

// Above any score a block can reach (peaks are at most 30720, weights 1000).
inline constexpr double kNoScore = 1.8e307;

// A block whose predictor-0 peak is this small is quiet: predictor 0 serves it
// and the other predictors play no part in the choice.
inline constexpr double kQuietPeak = 7.0;

// Residuals are formed in whole 64ths: the coefficients are multiples of
// 1/64, so 64 times a residual is the integer 64 x[n] - k0 x[n-1] - k1 x[n-2]
// (k0, k1 the predictor's taps), at most 246 * 30720 in magnitude. Divided by
// 64 it is exactly the residual that double arithmetic gives, in any order of
// operations, and whole numbers let the loops run in vector lanes.
inline constexpr double kSixtyFourth = 1.0 / 64;

}  // namespace analysis

// The shift for a peak residual magnitude (0 to 30720).
inline int ShiftForPeak(double peak) {
    const auto P = static_cast<int>(peak);  // truncation toward zero
    if (P >= 0 && P < 30720) {
        // Every peak a block can have. Here the bit test below passes at the
        // first shift s with P >= 7 * 2^(11 - s): the shifts before it leave
        // P + 2^(11 - s) under 2^(15 - s), so bit 14 - s is set exactly then.
        // Found with a bit scan, as a loop that stops at it would end at a
        // different count from block to block and be mispredicted.
        const auto sevenths = static_cast<unsigned>(P / 7);
        if (sevenths == 0) return kMaxShift;
        const int log2 = static_cast<int>(std::bit_width(sevenths)) - 1;
        return 11 - (log2 > 11 ? 11 : log2);
    }
    int shift = 0;
    // A bit test rather than P + mask / 8 >= mask: the two agree for every peak
    // but 30720, whose carry into bit 15 leaves bit 14 clear and so takes shift 1.
    for (int mask = 0x4000; (mask & (P + mask / 8)) == 0;) {
        ++shift;
        mask /= 2;
        if (shift == kMaxShift) break;
    }
    return shift;
}

// The predictor whose weighted peak is smallest; a quiet block takes
// predictor 0 whatever the other peaks are.
inline int ChoosePredictor(const double weights[kPredictorCount], const std::int32_t peaksIn64ths[kPredictorCount]) {
    const bool quiet = peaksIn64ths[0] * analysis::kSixtyFourth <= analysis::kQuietPeak;
    double best = analysis::kNoScore;
    int chosen = 0;
    // Every predictor is scored and a quiet block's others score no better
    // than the start, so that the loop has one length and unrolls.
    for (int i = 0; i < kPredictorCount; ++i) {
        const double weighted = weights[i] * (peaksIn64ths[i] * analysis::kSixtyFourth);
        const double score = i > 0 && quiet ? analysis::kNoScore : weighted;
        // Strictly better only: on equal scores the lower index stays.
        // Selects rather than branches: which predictor wins is data.
        const bool better = best > score;
        best = better ? score : best;
        chosen = better ? i : chosen;
    }
    return chosen;
}

#if PELORIN_HAS_VECTOR_UNIT
// Four samples a vector: a residual in 64ths is 64 x[n] plus one multiply-add
// of the pair (x[n-1], x[n-2]) in 16-bit lanes with the taps (-k0, -k1),
// exact in the 32-bit sums. The pairs are made once per block and serve all
// five predictors.
struct SamplePairs {
    static constexpr int kVectors = PELORIN_BLOCK_SAMPLES / 4;
    vector::Integers previous[kVectors];   // (x[n-1], x[n-2]) for n = 4j .. 4j + 3
    vector::Integers current64[kVectors];  // 64 x[n] for the same n
};

// The block's conditioned samples eight 16-bit lanes a vector, the last vector
// holding samples 24 to 27 and four zeros.
struct ConditionedEights {
    vector::Integers eights[4];
};

// Conditioning clamps each sample to -30720 .. 30719, which 16-bit lanes do
// directly. The last vector reads only the block's last four samples.
inline ConditionedEights ConditionEights(const std::int16_t samples[PELORIN_BLOCK_SAMPLES]) {
    using namespace vector;
    const Integers low = Splat16(-30720);
    const Integers high = Splat16(30719);
    const auto clamp = [&](Integers v) { return Min16(Max16(v, low), high); };
    return {{clamp(LoadEight16(samples)), clamp(LoadEight16(samples + 8)), clamp(LoadEight16(samples + 16)),
             clamp(LoadFour16(samples + 24))}};
}

// Written in place: the pairs are 224 bytes, and a returned copy would be
// moved through the vector registers the quantiser's chain is using.
inline void PairSamples(const ConditionedEights& block, std::int32_t lastSample, std::int32_t secondLastSample,
                        SamplePairs& pairs) {
    using namespace vector;
    Integers before = TopTwo16(static_cast<std::int16_t>(lastSample), static_cast<std::int16_t>(secondLastSample));
    for (int v = 0; v < 4; ++v) {
        const Integers now = block.eights[v];
        const Integers previous = ShiftIn16<1>(now, before);
        const Integers beforePrevious = ShiftIn16<2>(now, before);
        pairs.previous[2 * v] = InterleaveLow16(previous, beforePrevious);
        pairs.current64[2 * v] = ShiftLeft32<6>(WidenLow16(now));
        if (v < 3) {  // the last eight hold only four samples
            pairs.previous[2 * v + 1] = InterleaveHigh16(previous, beforePrevious);
            pairs.current64[2 * v + 1] = ShiftLeft32<6>(WidenHigh16(now));
        }
        before = now;
    }
}

inline vector::Integers TapsOf(int predictor) {
    return vector::Pairs16(static_cast<std::int16_t>(-PredictorTaps[predictor].k0),
                           static_cast<std::int16_t>(-PredictorTaps[predictor].k1));
}

inline vector::Integers ResidualsIn64ths(const SamplePairs& pairs, vector::Integers taps, int j) {
    return vector::Add32(pairs.current64[j], vector::MultiplyAddPairs16(pairs.previous[j], taps));
}

// Every residual in 64ths is below 2^23 in magnitude (246 * 30720).
inline std::int32_t PeakIn64ths(const SamplePairs& pairs, int predictor) {
    const vector::Integers taps = TapsOf(predictor);
    vector::PeakMagnitude peak;
    for (int j = 0; j < SamplePairs::kVectors; ++j) peak.Take(ResidualsIn64ths(pairs, taps, j));
    return peak.Peak();
}

// The chosen predictor's residuals times 'unit' (a power of two, so exact),
// the residual of sample n at residuals[n * stride].
inline void ChosenResiduals(const SamplePairs& pairs, int predictor, double unit, double* residuals,
                            int stride) {
    using namespace vector;
    const Integers taps = TapsOf(predictor);
    const Doubles inUnits = Splat(unit);
    for (int j = 0; j < SamplePairs::kVectors; ++j) {
        const Integers residual = ResidualsIn64ths(pairs, taps, j);
        const Doubles low = Multiply(WidenLowToDoubles(residual), inUnits);
        const Doubles high = Multiply(WidenHighToDoubles(residual), inUnits);
        double* at = residuals + 4 * j * stride;
        if (stride == 1) {
            Store(at, low);
            Store(at + 2, high);
        } else {
            StoreFirst(at, low);
            StoreSecond(at + stride, low);
            StoreFirst(at + 2 * stride, high);
            StoreSecond(at + 3 * stride, high);
        }
    }
}

// One block's analysis from its samples to its choice, in the order the
// stages must run: Start (which measures predictor 0's peak), MeasurePeak for
// each other predictor (in any order), Choose, WriteResiduals.
struct StagedAnalysis {
    SamplePairs pairs;
    std::int32_t peaksIn64ths[kPredictorCount];
    std::int16_t lastSample;
    std::int16_t secondLastSample;
    int chosen;
    double unit;

    PELORIN_ALWAYS_INLINE void Start(const EncoderState& state, const ConditionedEights& block) {
        // The state keeps the history as doubles; they are conditioned
        // samples, whole numbers in the working range, so the conversion is
        // exact.
        PairSamples(block, static_cast<std::int32_t>(state.lastSample),
                    static_cast<std::int32_t>(state.secondLastSample), pairs);
        lastSample = vector::Lane16<3>(block.eights[3]);
        secondLastSample = vector::Lane16<2>(block.eights[3]);
        MeasurePeak(0);
    }

    // A quiet block's choice reads only predictor 0's peak, so measuring
    // the others is wasted there but harmless; skipping them would be a
    // branch on the data.
    PELORIN_ALWAYS_INLINE void MeasurePeak(int predictor) { peaksIn64ths[predictor] = PeakIn64ths(pairs, predictor); }

    // Chooses the predictor and shift and moves the sample history of the
    // state on.
    PELORIN_ALWAYS_INLINE void Choose(EncoderState& state, int& predictor, int& shift) {
        chosen = ChoosePredictor(state.predictorWeights, peaksIn64ths);
        // The history holds conditioned input, whichever predictor won.
        state.lastSample = lastSample;
        state.secondLastSample = secondLastSample;
        predictor = chosen;
        shift = ShiftForPeak(peaksIn64ths[chosen] * analysis::kSixtyFourth);
        // 2^(shift - 6): a residual in 64ths to units of 2^-shift.
        unit = static_cast<double>(1 << shift) * analysis::kSixtyFourth;
    }

    // Writes the chosen residuals in units of 2^-shift (times 2^shift), as
    // the quantiser's chain holds them.
    PELORIN_ALWAYS_INLINE void WriteResiduals(double* scaledResiduals, int stride) const {
        ChosenResiduals(pairs, chosen, unit, scaledResiduals, stride);
    }
};
#endif

}  // namespace pelorin
