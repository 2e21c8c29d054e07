#include "masking_threshold.h"

#include "masking_tables.h"
#include "square_root.h"

namespace pelorin::quality {
namespace {

// The grid's values held in four lanes, so that a sum over the grid has a
// fixed order however the loops are compiled.
constexpr int kLanes = 4;
static_assert(kMaskingGrid % kLanes == 0, "the grid splits into the lanes");

// A sum over the grid in a fixed order: four running sums, each over every
// fourth value, then the pairs. The sums sit in registers and the four run
// side by side.
double SumInLanes(const double values[kMaskingGrid]) {
    double lanes[kLanes] = {values[0], values[1], values[2], values[3]};
    for (int i = kLanes; i < kMaskingGrid; i += kLanes) {
        for (int lane = 0; lane < kLanes; ++lane) lanes[lane] += values[i + lane];
    }
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The envelope power / |A(e^jw)|^2 at each frequency of the grid. |A|^2 is
// c[0] + 2 sum c[k] cos(k w), c the autocorrelation of A's coefficients; the
// cosines of k w come from cos(w) by cos((k + 1) w) = 2 cos(w) cos(k w) -
// cos((k - 1) w), each frequency on its own, so the loop over the grid
// vectorises without changing a result.
void EnvelopeOnGrid(const double envelope[kShapingOrder + 1], double power, double spectrum[kMaskingGrid]) {
    double twice[kShapingOrder + 1];
    for (int k = 0; k <= kShapingOrder; ++k) {
        double sum = 0.0;
        for (int j = 0; j + k <= kShapingOrder; ++j) sum += envelope[j] * envelope[j + k];
        twice[k] = k == 0 ? sum : 2.0 * sum;
    }
    double before[kMaskingGrid], now[kMaskingGrid], squared[kMaskingGrid];
    for (int i = 0; i < kMaskingGrid; ++i) {
        before[i] = 1.0;
        now[i] = kGridCosine[i];
        squared[i] = twice[0] + twice[1] * now[i];
    }
    for (int k = 2; k <= kShapingOrder; ++k) {
        for (int i = 0; i < kMaskingGrid; ++i) {
            const double after = 2.0 * kGridCosine[i] * now[i] - before[i];
            before[i] = now[i];
            now[i] = after;
            squared[i] += twice[k] * after;
        }
    }
    for (int i = 0; i < kMaskingGrid; ++i) spectrum[i] = power / squared[i];
}

// What each band's excitation masks: the bands' powers spread up and down
// by the slopes of masking_tables.h (two passes of a running sum, which
// are the sums over every band of exponential slopes), weighed by what it
// masks (MAX's weaker under 2 kHz), over the threshold in quiet.
void MaskOnGrid(const double spectrum[kMaskingGrid], bool deeper, double mask[kMaskingGrid]) {
    const double* weight = deeper ? kMaskWeight : kGentleMaskWeight;
    double upward[kMaskingGrid];
    double carried = 0.0;
    for (int i = 0; i < kMaskingGrid; ++i) {
        carried = spectrum[i] + kSpreadUp[i] * carried;
        upward[i] = carried;
    }
    carried = 0.0;
    for (int i = kMaskingGrid - 1; i >= 0; --i) {
        carried = spectrum[i] + kSpreadDown[i] * carried;
        mask[i] = (upward[i] + carried - spectrum[i]) * weight[i] + kQuietThreshold[i];
    }
}

// MAX: the noise pushed further out of the bands where the mask is low
// (the top octave, where the noise is heard): 3/4 of the mask's range
// there, but no higher than the square root, scaled to the same mean,
// where the mask is loud, so that nothing is raised under the loud bands
// beyond what the square root raises. Three quarters throughout lost 0.07
// of grade on the tracks of tonal bass; held so, it gains on them.
void DeepenUnderQuietBands(double target[kMaskingGrid]) {
    double deeper[kMaskingGrid];
    for (int i = 0; i < kMaskingGrid; ++i) deeper[i] = target[i] * SquareRoot(target[i]);
    const double scale = SumInLanes(deeper) / SumInLanes(target);
    for (int i = 0; i < kMaskingGrid; ++i) {
        const double held = target[i] * scale;
        target[i] = deeper[i] < held ? deeper[i] : held;
    }
}

}  // namespace

void NoiseTargetCorrelation(const double envelope[kShapingOrder + 1], double power, bool deeper,
                            double correlation[kShapingOrder + 1]) {
    double spectrum[kMaskingGrid];
    EnvelopeOnGrid(envelope, power, spectrum);
    double mask[kMaskingGrid];
    MaskOnGrid(spectrum, deeper, mask);
    // The noise follows the square root of the mask, half its range in dB:
    // shaped to the whole mask, the noise raised under the loud low bands
    // drives the four-bit codes into clipping, and the ear model graded it
    // far worse (at 3/4 of the range too).
    double target[kMaskingGrid];
    for (int i = 0; i < kMaskingGrid; ++i) target[i] = SquareRoot(mask[i]);
    if (deeper) DeepenUnderQuietBands(target);
    // Its autocorrelation: sum over the grid of target cos(k w), in lanes.
    double before[kMaskingGrid], now[kMaskingGrid], products[kMaskingGrid];
    for (int i = 0; i < kMaskingGrid; ++i) {
        before[i] = 1.0;
        now[i] = kGridCosine[i];
    }
    correlation[0] = SumInLanes(target);
    for (int i = 0; i < kMaskingGrid; ++i) products[i] = target[i] * now[i];
    correlation[1] = SumInLanes(products);
    for (int k = 2; k <= kShapingOrder; ++k) {
        for (int i = 0; i < kMaskingGrid; ++i) {
            const double after = 2.0 * kGridCosine[i] * now[i] - before[i];
            before[i] = now[i];
            now[i] = after;
            products[i] = target[i] * after;
        }
        correlation[k] = SumInLanes(products);
    }
}

}  // namespace pelorin::quality
