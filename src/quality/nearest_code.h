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

// NearestCode's code times its step, 2^(12 - shift), which the decoder adds
// to its prediction: the same rule with no shift on the way from the target,
// for a coder whose every sample waits for the one before (as the lanes
// find it: the target raised by half a step, clamped to codes -8 to 7, the
// bits below the step cleared).
inline std::int32_t NearestStep(std::int32_t target, int shift) {
    const std::int32_t step = std::int32_t{1} << (kMaxShift - shift);
    const std::int32_t half = step >> 1;
    const std::int32_t raised = target + half;
    const std::int32_t lowest = -8 * step + half;
    const std::int32_t highest = 7 * step + half;
    const std::int32_t clipped = raised < lowest ? lowest : (raised > highest ? highest : raised);
    return clipped & -step;
}

}  // namespace pelorin::quality
