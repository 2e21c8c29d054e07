#include "quantiser.h"

#include <cstdint>

#include "format/predictor_coefficients.h"

#if defined(__FAST_MATH__)
#error "the encoder must not be compiled with fast-math: its frames depend on exact IEEE arithmetic"
#endif

namespace pelorin {
namespace {

constexpr std::uint32_t kHalfStep = 0x800;    // half of one code step at shift 0
constexpr std::uint32_t kStepMask = ~0xFFFu;  // keeps the code's bits 12-31
constexpr std::int32_t kTopCodeWord = 0x7FFF;
constexpr std::int32_t kBottomCodeWord = -0x8000;

}  // namespace

std::int32_t TruncateToLow32(double value) {
    // Doubles outside the 64-bit range have no truncation to take the low bits
    // of. Targets never come near it (they stay within a few times 2^27), so
    // saturating there only keeps the conversion defined.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    std::int64_t truncated;
    if (value >= kLimit) {
        truncated = INT64_MAX;
    } else if (value <= -kLimit) {
        truncated = INT64_MIN;
    } else {
        truncated = static_cast<std::int64_t>(value);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(truncated));
}

void QuantiseBlock(EncoderState& state, const double residuals[PELORIN_BLOCK_SAMPLES],
                   std::int16_t codeWords[PELORIN_BLOCK_SAMPLES], int predictor, int shift) {
    const CoefficientPair& c = PredictorCoefficients[predictor];
    const double scale = static_cast<double>(1 << shift);
    double lastError = state.lastError;
    double secondLastError = state.secondLastError;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        // The two feedback products are summed before the residual is added;
        // this is where the encoder rounds, so the grouping is fixed.
        const double target = (secondLastError * c.beforePrevious + lastError * c.previous) + residuals[n];
        const std::int32_t scaled = TruncateToLow32(target * scale);
        // Round half up to a multiple of 4096 (toward minus infinity after the
        // bias, also for negative values). Unsigned, so the bias cannot overflow.
        const auto rounded = static_cast<std::int32_t>((static_cast<std::uint32_t>(scaled) + kHalfStep) & kStepMask);
        std::int32_t clipped = rounded;
        // The top clips to 0x7FFF rather than 0x7000: its bits 12-15 still read
        // code 7, and the error below is fed back from 0x7FFF.
        if (clipped > kTopCodeWord) clipped = kTopCodeWord;
        if (clipped < kBottomCodeWord) clipped = kBottomCodeWord;
        codeWords[n] = static_cast<std::int16_t>(clipped);
        const std::int32_t reconstructed = clipped >> shift;  // arithmetic: toward minus infinity
        secondLastError = lastError;
        lastError = static_cast<double>(reconstructed) - target;
    }
    state.lastError = lastError;
    state.secondLastError = secondLastError;
}

}  // namespace pelorin
