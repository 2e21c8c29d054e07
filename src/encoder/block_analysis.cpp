#include "block_analysis.h"

#include <cstring>

#include "analysis_stages.h"
#include "format/predictor_coefficients.h"
#include "vector_unit.h"

#if defined(__FAST_MATH__)
#error "the encoder must not be compiled with fast-math: its frames depend on exact IEEE arithmetic"
#endif

namespace pelorin {
namespace {

constexpr std::int32_t kConditionedMax = 30719;
constexpr std::int32_t kConditionedMin = -30720;

using analysis::kQuietPeak;
using analysis::kSixtyFourth;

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

void AnalyseBlockWith(AnalysisPath path, EncoderState& state, const std::int32_t conditioned[PELORIN_BLOCK_SAMPLES],
                      double residuals[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift) {
    // The state keeps the history as doubles; they are conditioned samples,
    // whole numbers in the working range, so the conversion is exact.
    const auto lastSample = static_cast<std::int32_t>(state.lastSample);
    const auto secondLastSample = static_cast<std::int32_t>(state.secondLastSample);
    std::int32_t history[PELORIN_BLOCK_SAMPLES + 2];
    // Zeroed for compilers that cannot see that every path fills what it reads.
    std::int32_t peaksIn64ths[kPredictorCount] = {};
#if PELORIN_HAS_VECTOR_UNIT
    SamplePairs pairs;
    const bool onVectors = path == AnalysisPath::kVectors;
#else
    (void)path;
    constexpr bool onVectors = false;
#endif
    if (onVectors) {
#if PELORIN_HAS_VECTOR_UNIT
        using vector::Narrow32;
        const auto load = [conditioned](int at) { return vector::LoadFour32(conditioned + at); };
        // Conditioned samples fit in 16 bits, so the narrowing never saturates.
        const ConditionedEights eights = {{Narrow32(load(0), load(4)), Narrow32(load(8), load(12)),
                                           Narrow32(load(16), load(20)), Narrow32(load(24), vector::Zeros())}};
        PairSamples(eights, lastSample, secondLastSample, pairs);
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
#if PELORIN_HAS_VECTOR_UNIT
    if (onVectors) {
        ChosenResiduals(pairs, chosen, kSixtyFourth, residuals, 1);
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
