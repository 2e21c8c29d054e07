#include "noise_shaping.h"

#include <cstring>

#include "masking_threshold.h"

namespace pelorin::quality {
namespace {

// How much of the window each block keeps: about the last 67 blocks (1870
// samples, 42 ms at 44.1 kHz, the ear's own time resolution) weigh, the
// block just given most. The ear model graded the noise that a window of
// 200 blocks shapes worse, where the spectrum changes faster than it
// follows (the noise pushed under a bass note that has ended), and one of
// 20 blocks worse again: too rough an envelope to shape by.
constexpr double kBlockFade = 0.985;

// A Gaussian lag window, exp(-(2 pi 0.002 k)^2 / 2) for k = 0 to 16: the
// envelope smoothed by about 0.2% of the sample rate, so that one strong
// partial does not make the predictor's filter a needle.
constexpr double kLagWindow[kShapingOrder + 1] = {
    1.0,
    0.99992104628180012,
    0.99968422252736966,
    0.99928964090769001,
    0.9987374882760105,
    0.99802802602038287,
    0.99716158985743764,
    0.99613858956763068,
    0.99495950867225125,
    0.99362490405254844,
    0.99213540551139712,
    0.99049171527798341,
    0.98869460745605919,
    0.9867449274163681,
    0.9846435911339142,
    0.98239158447079888,
    0.97998996240541181,
};

// A floor of white noise 35 dB under the signal: the envelope's peaks, and
// so the shaping's depth, stay bounded however pure the signal. At 50 dB
// the recursion below broke down in most windows of tonal music (the ear
// model graded the shaping a third as good).
constexpr double kNoiseFloor = 1.0 + 3.0e-4;

// Below this correlation (a mean square of four units across the window,
// 28 / (1 - kBlockFade) samples' worth) the coding noise is a unit or two
// whatever its colour: no shaping.
constexpr double kQuietCorrelation = 4.0 * 28.0 / (1.0 - kBlockFade);

// The taps' bound keeps the feedback within 64-bit sums of 32-bit errors.
constexpr double kTapLimit = 1 << 20;

// The error filter A(z) = 1 + a[1] z^-1 + ... of an autocorrelation's
// all-pole fit by Levinson's recursion, returning the power it leaves (0
// for a degenerate one).
double AllPoleFit(const double r[kShapingOrder + 1], double a[kShapingOrder + 1]) {
    double power = r[0];
    a[0] = 1.0;
    for (int i = 1; i <= kShapingOrder; ++i) a[i] = 0.0;
    for (int i = 1; i <= kShapingOrder; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double reflection = -acc / power;
        // The fading window's correlation is not always a true one (the lags
        // of a block's first samples reach into the block before, under
        // that block's fade): where it stops being one, the fit stops at the
        // orders before, which are sound.
        if (!(reflection * reflection < 1.0)) return power;
        double updated[kShapingOrder + 1];
        for (int j = 1; j < i; ++j) updated[j] = a[j] + reflection * a[i - j];
        for (int j = 1; j < i; ++j) a[j] = updated[j];
        a[i] = reflection;
        power *= 1.0 - reflection * reflection;
    }
    return power;
}

// A white floor under the noise's target, 20 dB under its mean: without it
// the weighting's deepest valleys drove high's codes (its pair chosen
// without the feedback) into clipping on some tracks, and the ear model
// graded them up to 0.7 worse than unshaped.
constexpr double kTargetFloor = 1.0 + 0.01;
// HIGH's floor, 10 dB under: its worst tracks gained most from it (0.07 on
// the one that lost most), its best lost nothing.
constexpr double kGentleTargetFloor = 1.0 + 0.1;

std::int32_t RoundedTap(double value) {
    const double scaled = value * static_cast<double>(1 << kShapingTapBits);
    const double bounded = scaled > kTapLimit ? kTapLimit : (scaled < -kTapLimit ? -kTapLimit : scaled);
    return bounded >= 0.0 ? static_cast<std::int32_t>(bounded + 0.5) : -static_cast<std::int32_t>(-bounded + 0.5);
}

}  // namespace

void StartShaping(ShapingState& shaping, bool on, bool gentle) {
    std::memset(&shaping, 0, sizeof shaping);
    shaping.on = on;
    shaping.gentle = gentle;
}

void ObserveBlock(ShapingState& shaping, const std::int16_t samples[PELORIN_BLOCK_SAMPLES]) {
    ShapingAnalysis& analysis = shaping.analysis;
    // The samples from the block's last back to the earliest lag it reads,
    // latest first, so that one sample's products with every lag are
    // consecutive. Products of 16-bit samples, summed over a block, are whole
    // numbers below 2^35: exact in doubles, in any order.
    constexpr int kSpan = kShapingOrder + PELORIN_BLOCK_SAMPLES;
    double reversed[kSpan];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) reversed[PELORIN_BLOCK_SAMPLES - 1 - n] = samples[n];
    for (int n = 0; n < kShapingOrder; ++n) reversed[kSpan - 1 - n] = analysis.recent[n];
    double products[kShapingOrder + 1] = {};
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const double* lags = reversed + (PELORIN_BLOCK_SAMPLES - 1 - n);  // lags[k]: k samples before sample n
        for (int k = 0; k <= kShapingOrder; ++k) products[k] += lags[0] * lags[k];
    }
    for (int k = 0; k <= kShapingOrder; ++k) {
        analysis.correlation[k] = kBlockFade * analysis.correlation[k] + products[k];
    }
    // A long silence fades the window toward zero: end it there rather than
    // in ever smaller numbers.
    if (analysis.correlation[0] < 1.0) {
        for (double& value : analysis.correlation) value = 0.0;
    }
    std::memcpy(analysis.recent, samples + PELORIN_BLOCK_SAMPLES - kShapingOrder, sizeof analysis.recent);
    // The filter is found anew every few blocks (counted from the window's
    // start), from the window that ends with the first of them.
    const std::uint32_t refit = shaping.gentle ? kGentleFilterBlocks : kFilterBlocks;
    if (shaping.blocksSeen++ % refit == 0) FilterFor(analysis, shaping.gentle, shaping.filter);
}

void FilterFor(const ShapingAnalysis& analysis, bool gentle, ShapingFilter& filter) {
    for (std::int32_t& tap : filter.taps) tap = 0;
    if (!(analysis.correlation[0] >= kQuietCorrelation)) return;
    double r[kShapingOrder + 1];
    for (int k = 0; k <= kShapingOrder; ++k) r[k] = analysis.correlation[k] * kLagWindow[k];
    r[0] *= kNoiseFloor;
    double envelope[kShapingOrder + 1];
    const double left = AllPoleFit(r, envelope);
    if (!(left > 0.0)) return;
    // The noise should take the target's spectrum: fitted as power / |B|^2,
    // the weighting W(z) = B(z) leaves a white weighted error, and so the
    // noise 1 / |W|^2 takes the fit's shape. B is monic: its taps are the
    // filter's, as they are.
    double target[kShapingOrder + 1];
    NoiseTargetCorrelation(envelope, left, !gentle, target);
    target[0] *= gentle ? kGentleTargetFloor : kTargetFloor;
    double weighting[kShapingOrder + 1];
    if (!(AllPoleFit(target, weighting) > 0.0)) return;
    for (int k = 1; k <= kShapingOrder; ++k) filter.taps[k - 1] = RoundedTap(weighting[k]);
}

}  // namespace pelorin::quality
