#include "block_analysis.h"

#include <cmath>
#include <cstring>

#include "format/predictor_coefficients.h"

#if defined(__FAST_MATH__)
#error "the encoder must not be compiled with fast-math: its frames depend on exact IEEE arithmetic"
#endif

namespace pelorin {
namespace {

constexpr double kConditionedMax = 30719.0;
constexpr double kConditionedMin = -30720.0;

// Above any score a block can reach (peaks are at most 30720, weights 1000).
constexpr double kNoScore = 1.8e307;

// A block whose predictor-0 peak is this small is quiet: predictor 0 serves it
// and the other predictors are not tried.
constexpr double kQuietPeak = 7.0;

// Fills one predictor's residual row and returns its peak magnitude. The
// history holds the two samples before the block, then the block, so that
// every residual reads its own three samples and the loop carries nothing
// from one sample to the next. Every product and sum here is exact
// (whole-number samples, coefficients in 64ths), so the order of operations
// cannot change a result.
double PredictorResiduals(const CoefficientPair& c, const double history[PELORIN_BLOCK_SAMPLES + 2],
                          double residuals[PELORIN_BLOCK_SAMPLES]) {
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        residuals[n] = (history[n + 1] * c.previous + history[n] * c.beforePrevious) + history[n + 2];
    }
    // Branch-free running maximum: on noise a compare-and-jump here would be
    // mispredicted on most samples.
    double peak = 0.0;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const double magnitude = std::fabs(residuals[n]);
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

}  // namespace

void ConditionSamples(const std::int16_t samples[PELORIN_BLOCK_SAMPLES], double conditioned[PELORIN_BLOCK_SAMPLES]) {
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        double value = samples[n];
        if (value > kConditionedMax) value = kConditionedMax;
        if (value < kConditionedMin) value = kConditionedMin;
        conditioned[n] = value;
    }
}

int ShiftForPeak(double peak) {
    const auto P = static_cast<int>(peak);  // truncation toward zero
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

void AnalyseBlock(EncoderState& state, const double conditioned[PELORIN_BLOCK_SAMPLES],
                  double residuals[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift) {
    double history[PELORIN_BLOCK_SAMPLES + 2];
    history[0] = state.secondLastSample;
    history[1] = state.lastSample;
    std::memcpy(history + 2, conditioned, sizeof(double) * PELORIN_BLOCK_SAMPLES);

    double candidates[kPredictorCount][PELORIN_BLOCK_SAMPLES];
    double peaks[kPredictorCount];
    double best = kNoScore;
    predictor = 0;
    for (int i = 0; i < kPredictorCount; ++i) {
        peaks[i] = PredictorResiduals(PredictorCoefficients[i], history, candidates[i]);
        const double score = state.predictorWeights[i] * peaks[i];
        // Strictly better only: on equal scores the lower index stays.
        if (best > score) {
            best = score;
            predictor = i;
        }
        if (i == 0 && peaks[0] <= kQuietPeak) break;
    }
    // The history holds conditioned input, whichever predictor won.
    state.lastSample = conditioned[PELORIN_BLOCK_SAMPLES - 1];
    state.secondLastSample = conditioned[PELORIN_BLOCK_SAMPLES - 2];
    shift = ShiftForPeak(peaks[predictor]);
    std::memcpy(residuals, candidates[predictor], sizeof candidates[predictor]);
}

}  // namespace pelorin
