// The decoder's 16-bit sample for an output, as the scalar search code forms
// it. Not for the vector kernels' files (see candidate_lanes.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "candidate_lanes.h"
#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"

namespace pelorin::quality {

// The output before rounding, y = d - (c0 * y1 + c1 * y2), as the search
// models the decoder.
inline double ReconstructSample(const CoefficientPair& c, std::int32_t step, double last, double secondLast) {
    return static_cast<double>(step) - (c.previous * last + c.beforePrevious * secondLast);
}

// Clamped to 16 bits, then rounded half away from zero: the decoder's
// RoundToSample, as a double.
inline double DecodedSample(double output) {
    double sample = output > -32768.0 ? output : -32768.0;
    sample = sample < 32767.0 ? sample : 32767.0;
    // Truncated through an integer: the value lies within 16 bits, and the
    // conversion needs no library call on any target.
    return static_cast<double>(static_cast<int>(sample + std::copysign(kJustBelowHalf, sample)));
}

}  // namespace pelorin::quality
