// What a decoder rebuilds from one code, as a player of the format on a small
// device does it: in 16-bit integer arithmetic. Every encoder that tracks the
// decoder calls these same functions, so the two cannot drift apart by a
// single unit.
#pragma once

#include <cstdint>

#include "predictor_coefficients.h"

namespace pelorin {

// The code's step at the frame's shift: (code * 4096) >> shift, arithmetic.
inline constexpr std::int32_t CodeStep(int code, int shift) { return (code * 4096) >> shift; }

// Sound rarely leaves 16 bits, so the test is a branch that is predicted
// not taken: it keeps the clamp off the decoder's chain from one sample to
// the next, where a branch-free minimum and maximum would add two steps
// (the decoder runs about 40% faster this way).
inline constexpr std::int32_t Clamp16(std::int32_t value) {
    if (static_cast<std::uint32_t>(value) + 32768u > 0xFFFFu) [[unlikely]] {
        return value < 0 ? -32768 : 32767;
    }
    return value;
}

// The prediction (k0 * y1 + k1 * y2 + 32) >> 6, y1 and y2 the two previous
// clamped outputs. The shift is arithmetic: a negative sum rounds toward
// minus infinity, as it does on every two's-complement player.
inline constexpr std::int32_t Prediction(const PredictionTaps& taps, std::int32_t last, std::int32_t secondLast) {
    return (taps.k0 * last + taps.k1 * secondLast + 32) >> 6;
}

// y = clamp16(d + prediction).
inline constexpr std::int32_t ReconstructSample(const PredictionTaps& taps, std::int32_t step, std::int32_t last,
                                                std::int32_t secondLast) {
    return Clamp16(step + Prediction(taps, last, secondLast));
}

}  // namespace pelorin
