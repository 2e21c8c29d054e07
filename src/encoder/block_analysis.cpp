#include "block_analysis.h"

#include <bit>
#include <cstring>

#include "format/predictor_coefficients.h"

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

void AnalyseBlock(EncoderState& state, const std::int32_t conditioned[PELORIN_BLOCK_SAMPLES],
                  double residuals[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift) {
    // The state keeps the history as doubles; they are conditioned samples,
    // whole numbers in the working range, so the conversion is exact.
    std::int32_t history[PELORIN_BLOCK_SAMPLES + 2];
    history[0] = static_cast<std::int32_t>(state.secondLastSample);
    history[1] = static_cast<std::int32_t>(state.lastSample);
    std::memcpy(history + 2, conditioned, sizeof(std::int32_t) * PELORIN_BLOCK_SAMPLES);

    std::int32_t peaksIn64ths[kPredictorCount];
    peaksIn64ths[0] = PredictorPeakIn64ths<0>(history);
    const bool quiet = peaksIn64ths[0] * kSixtyFourth <= kQuietPeak;
    if (!quiet) {
        peaksIn64ths[1] = PredictorPeakIn64ths<1>(history);
        peaksIn64ths[2] = PredictorPeakIn64ths<2>(history);
        peaksIn64ths[3] = PredictorPeakIn64ths<3>(history);
        peaksIn64ths[4] = PredictorPeakIn64ths<4>(history);
    }
    double best = kNoScore;
    int chosen = 0;
    for (int i = 0; i < (quiet ? 1 : kPredictorCount); ++i) {
        const double score = state.predictorWeights[i] * (peaksIn64ths[i] * kSixtyFourth);
        // Strictly better only: on equal scores the lower index stays.
        // Selects rather than branches: which predictor wins is data.
        const bool better = best > score;
        best = better ? score : best;
        chosen = better ? i : chosen;
    }
    // The history holds conditioned input, whichever predictor won.
    state.lastSample = conditioned[PELORIN_BLOCK_SAMPLES - 1];
    state.secondLastSample = conditioned[PELORIN_BLOCK_SAMPLES - 2];
    predictor = chosen;
    shift = ShiftForPeak(peaksIn64ths[chosen] * kSixtyFourth);
    const PredictionTaps& taps = PredictorTaps[chosen];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int32_t residual = 64 * history[n + 2] - taps.k0 * history[n + 1] - taps.k1 * history[n];
        residuals[n] = residual * kSixtyFourth;
    }
}

}  // namespace pelorin
