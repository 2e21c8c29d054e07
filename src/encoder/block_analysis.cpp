#include "block_analysis.h"

#include <bit>
#include <cstring>

#include "format/predictor_coefficients.h"
#include "vector_unit.h"

#if defined(__FAST_MATH__)
#error "the encoder must not be compiled with fast-math: its frames depend on exact IEEE arithmetic"
#endif

namespace pelorin {
namespace {

constexpr std::int32_t kConditionedMax = 30719;
constexpr std::int32_t kConditionedMin = -30720;

// Above any score a block can reach (peaks are at most 30720, weights 1000).
constexpr double kNoScore = 1.8e307;

// A block whose predictor-0 peak is this small is quiet: predictor 0 serves it
// and the other predictors are not tried.
constexpr double kQuietPeak = 7.0;

// Residuals are formed in whole 64ths: the coefficients are multiples of
// 1/64, so 64 times a residual is the integer 64 x[n] - k0 x[n-1] - k1 x[n-2]
// (k0, k1 the predictor's taps), at most 246 * 30720 in magnitude. Divided by
// 64 it is exactly the residual that double arithmetic gives, in any order of
// operations, and whole numbers let the loops run in vector lanes.
constexpr double kSixtyFourth = 1.0 / 64;

// One predictor's peak residual magnitude in 64ths. The history holds the
// two samples before the block, then the block, so that every residual reads
// its own three samples and the loop carries nothing from one sample to the
// next but a branch-free running maximum (on noise a compare-and-jump would
// be mispredicted on most samples). The taps are template arguments so that
// the multiplies become shifts and adds where the vector unit has no 32-bit
// multiply (SSE2). Only the peaks are kept: the chosen predictor's residuals
// are formed again afterwards, once.
template <int K0, int K1>
std::int32_t PeakIn64ths(const std::int32_t history[PELORIN_BLOCK_SAMPLES + 2]) {
    std::int32_t peak = 0;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int32_t residual = 64 * history[n + 2] - K0 * history[n + 1] - K1 * history[n];
        const std::int32_t magnitude = residual < 0 ? -residual : residual;
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

template <int Predictor>
std::int32_t PredictorPeakIn64ths(const std::int32_t history[PELORIN_BLOCK_SAMPLES + 2]) {
    return PeakIn64ths<PredictorTaps[Predictor].k0, PredictorTaps[Predictor].k1>(history);
}

#if PELORIN_ENCODER_SSE2
// The same peaks and residuals four samples a vector: a residual in 64ths is
// 64 x[n] plus one multiply-add of the pair (x[n-1], x[n-2]) in 16-bit lanes
// with the taps (-k0, -k1), exact in the 32-bit sums. The pairs are made once
// per block, in registers, and serve all five predictors.
struct SamplePairs {
    static constexpr int kVectors = PELORIN_BLOCK_SAMPLES / 4;
    __m128i previous[kVectors];   // (x[n-1], x[n-2]) for n = 4j .. 4j + 3
    __m128i current64[kVectors];  // 64 x[n] for the same n
};

SamplePairs PairSamples(const std::int32_t block[PELORIN_BLOCK_SAMPLES], std::int32_t lastSample,
                        std::int32_t secondLastSample) {
    const auto load = [block](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at)); };
    // Conditioned samples fit in 16 bits, so the packs never saturate.
    const __m128i eights[4] = {_mm_packs_epi32(load(0), load(4)), _mm_packs_epi32(load(8), load(12)),
                               _mm_packs_epi32(load(16), load(20)), _mm_packs_epi32(load(24), _mm_setzero_si128())};
    const auto last = static_cast<short>(lastSample), secondLast = static_cast<short>(secondLastSample);
    __m128i before = _mm_set_epi16(last, secondLast, 0, 0, 0, 0, 0, 0);
    SamplePairs pairs;
    for (int v = 0; v < 4; ++v) {
        const __m128i now = eights[v];
        const __m128i previous = _mm_or_si128(_mm_slli_si128(now, 2), _mm_srli_si128(before, 14));
        const __m128i beforePrevious = _mm_or_si128(_mm_slli_si128(now, 4), _mm_srli_si128(before, 12));
        pairs.previous[2 * v] = _mm_unpacklo_epi16(previous, beforePrevious);
        pairs.current64[2 * v] = _mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(now, now), 16), 6);
        if (v < 3) {  // the last eight hold only four samples
            pairs.previous[2 * v + 1] = _mm_unpackhi_epi16(previous, beforePrevious);
            pairs.current64[2 * v + 1] = _mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(now, now), 16), 6);
        }
        before = now;
    }
    return pairs;
}

__m128i TapsOf(int predictor) {
    const auto k0 = static_cast<short>(-PredictorTaps[predictor].k0);
    const auto k1 = static_cast<short>(-PredictorTaps[predictor].k1);
    return _mm_set_epi16(k1, k0, k1, k0, k1, k0, k1, k0);
}

__m128i ResidualsIn64ths(const SamplePairs& pairs, __m128i taps, int j) {
    return _mm_add_epi32(pairs.current64[j], _mm_madd_epi16(pairs.previous[j], taps));
}

// The running maximum is taken on single-precision floats, where SSE2 has
// an absolute value (a mask) and a maximum in one instruction each, as it has
// neither for 32-bit integers. Exact: every residual in 64ths is below 2^23
// in magnitude, so it converts to a float and back without rounding.
std::int32_t PeakIn64ths(const SamplePairs& pairs, int predictor) {
    const __m128i taps = TapsOf(predictor);
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak = _mm_setzero_ps();
    for (int j = 0; j < SamplePairs::kVectors; ++j) {
        const __m128 residual = _mm_cvtepi32_ps(ResidualsIn64ths(pairs, taps, j));
        peak = _mm_max_ps(peak, _mm_and_ps(residual, magnitudeMask));
    }
    peak = _mm_max_ps(peak, _mm_shuffle_ps(peak, peak, _MM_SHUFFLE(1, 0, 3, 2)));
    peak = _mm_max_ps(peak, _mm_shuffle_ps(peak, peak, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::int32_t>(_mm_cvtss_f32(peak));
}

void ChosenResiduals(const SamplePairs& pairs, int predictor, double residuals[PELORIN_BLOCK_SAMPLES]) {
    const __m128i taps = TapsOf(predictor);
    const __m128d sixtyFourth = _mm_set1_pd(kSixtyFourth);
    for (int j = 0; j < SamplePairs::kVectors; ++j) {
        const __m128i residual = ResidualsIn64ths(pairs, taps, j);
        const __m128d low = _mm_mul_pd(_mm_cvtepi32_pd(residual), sixtyFourth);
        const __m128d high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(residual, _MM_SHUFFLE(3, 2, 3, 2))), sixtyFourth);
        _mm_storeu_pd(residuals + 4 * j, low);
        _mm_storeu_pd(residuals + 4 * j + 2, high);
    }
}
#endif

// The predictor whose weighted peak is smallest; a quiet block takes
// predictor 0 and has only its peak.
int ChoosePredictor(const double weights[kPredictorCount], const std::int32_t peaksIn64ths[kPredictorCount]) {
    const bool quiet = peaksIn64ths[0] * kSixtyFourth <= kQuietPeak;
    double best = kNoScore;
    int chosen = 0;
    for (int i = 0; i < (quiet ? 1 : kPredictorCount); ++i) {
        const double score = weights[i] * (peaksIn64ths[i] * kSixtyFourth);
        // Strictly better only: on equal scores the lower index stays.
        // Selects rather than branches: which predictor wins is data.
        const bool better = best > score;
        best = better ? score : best;
        chosen = better ? i : chosen;
    }
    return chosen;
}

}  // namespace

void ConditionSamples(const std::int16_t samples[PELORIN_BLOCK_SAMPLES],
                      std::int32_t conditioned[PELORIN_BLOCK_SAMPLES]) {
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        std::int32_t value = samples[n];
        if (value > kConditionedMax) value = kConditionedMax;
        if (value < kConditionedMin) value = kConditionedMin;
        conditioned[n] = value;
    }
}

int ShiftForPeak(double peak) {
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

void AnalyseBlockWith(AnalysisPath path, EncoderState& state, const std::int32_t conditioned[PELORIN_BLOCK_SAMPLES],
                      double residuals[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift) {
    // The state keeps the history as doubles; they are conditioned samples,
    // whole numbers in the working range, so the conversion is exact.
    const auto lastSample = static_cast<std::int32_t>(state.lastSample);
    const auto secondLastSample = static_cast<std::int32_t>(state.secondLastSample);
    std::int32_t history[PELORIN_BLOCK_SAMPLES + 2];
    // Zeroed for compilers that cannot see that every path fills what it reads.
    std::int32_t peaksIn64ths[kPredictorCount] = {};
#if PELORIN_ENCODER_SSE2
    SamplePairs pairs;
    const bool onVectors = path == AnalysisPath::kSse2;
#else
    (void)path;
    constexpr bool onVectors = false;
#endif
    if (onVectors) {
#if PELORIN_ENCODER_SSE2
        pairs = PairSamples(conditioned, lastSample, secondLastSample);
        peaksIn64ths[0] = PeakIn64ths(pairs, 0);
        if (peaksIn64ths[0] * kSixtyFourth > kQuietPeak) {
            for (int i = 1; i < kPredictorCount; ++i) peaksIn64ths[i] = PeakIn64ths(pairs, i);
        }
#endif
    } else {
        history[0] = secondLastSample;
        history[1] = lastSample;
        std::memcpy(history + 2, conditioned, sizeof(std::int32_t) * PELORIN_BLOCK_SAMPLES);
        peaksIn64ths[0] = PredictorPeakIn64ths<0>(history);
        if (peaksIn64ths[0] * kSixtyFourth > kQuietPeak) {
            peaksIn64ths[1] = PredictorPeakIn64ths<1>(history);
            peaksIn64ths[2] = PredictorPeakIn64ths<2>(history);
            peaksIn64ths[3] = PredictorPeakIn64ths<3>(history);
            peaksIn64ths[4] = PredictorPeakIn64ths<4>(history);
        }
    }
    const int chosen = ChoosePredictor(state.predictorWeights, peaksIn64ths);
    // The history holds conditioned input, whichever predictor won.
    state.lastSample = conditioned[PELORIN_BLOCK_SAMPLES - 1];
    state.secondLastSample = conditioned[PELORIN_BLOCK_SAMPLES - 2];
    predictor = chosen;
    shift = ShiftForPeak(peaksIn64ths[chosen] * kSixtyFourth);
#if PELORIN_ENCODER_SSE2
    if (onVectors) {
        ChosenResiduals(pairs, chosen, residuals);
        return;
    }
#endif
    const PredictionTaps& taps = PredictorTaps[chosen];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int32_t residual = 64 * history[n + 2] - taps.k0 * history[n + 1] - taps.k1 * history[n];
        residuals[n] = residual * kSixtyFourth;
    }
}

void AnalyseBlock(EncoderState& state, const std::int32_t conditioned[PELORIN_BLOCK_SAMPLES],
                  double residuals[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift) {
    AnalyseBlockWith(kFastestAnalysis, state, conditioned, residuals, predictor, shift);
}

}  // namespace pelorin
