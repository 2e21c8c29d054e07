// The masking threshold that noise shaping follows: from the window's
// spectral envelope, what the sound masks in each band of a grid (the
// envelope's power spread across critical bands, some dB under it, and
// never under the threshold in quiet), returned as the autocorrelation of a
// spectrum, so that Levinson's recursion fits the weighting to it.
//
// Like the rest of the shaping it decides frames: + - * / and sqrt in IEEE
// double, in a fixed order, with the tables of masking_tables.h.
#pragma once

#include "noise_shaping.h"

namespace pelorin::quality {

// envelope: the error filter A(z), envelope[0] = 1, of an all-pole model
// power / |A|^2 of the window's spectrum. correlation: lags 0 to
// kShapingOrder of the spectrum the coding noise should take, the square
// root of the masking threshold, or, deeper (MAX), the threshold weaker
// under 2 kHz and its 3/4 power held under the square root where it is loud.
void NoiseTargetCorrelation(const double envelope[kShapingOrder + 1], double power, bool deeper,
                            double correlation[kShapingOrder + 1]);

}  // namespace pelorin::quality
