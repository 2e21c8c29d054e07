// The code nearest a target (a residual) of value / 2^(12 - shift), ties
// upward, within -8 to 7: what the greedy coders of high and of noise
// shaping give a sample.
#pragma once

#include <cstdint>

#include "format/predictor_coefficients.h"

namespace pelorin::quality {

inline int NearestCode(std::int32_t target, int shift) {
    const int stepShift = kMaxShift - shift;
    const std::int32_t half = (std::int32_t{1} << stepShift) >> 1;
    const std::int32_t code = (target + half) >> stepShift;
    return code < -8 ? -8 : (code > 7 ? 7 : code);
}

}  // namespace pelorin::quality
