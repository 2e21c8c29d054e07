// One stream's error feedback through one block: the quantiser's inner step.
#pragma once

#include <cmath>
#include <cstdint>

#include "encoder_state.h"
#include "format/predictor_coefficients.h"
#include "vector_unit.h"

namespace pelorin {

// The low 32 bits of the value truncated toward zero to a 64-bit integer, as
// a two's-complement number.
inline std::int32_t TruncateToLow32(double value) {
    // Doubles outside the 64-bit range have no truncation to take the low bits
    // of. Targets never come near it (they stay within a few times 2^27), so
    // saturating there only keeps the conversion defined. The branches are
    // never taken and so cost nothing on the feedback chain.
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

// 2^shift and 2^-shift for shifts 0 to 12, exact as doubles.
inline constexpr double kShiftScale[kMaxShift + 1] = {1,    2,    4,    8,    16,   32,  64,
                                                      128,  256,  512,  1024, 2048, 4096};
inline constexpr double kShiftUnscale[kMaxShift + 1] = {
    1.0,        1.0 / 2,    1.0 / 4,    1.0 / 8,    1.0 / 16,   1.0 / 32,  1.0 / 64,
    1.0 / 128,  1.0 / 256,  1.0 / 512,  1.0 / 1024, 1.0 / 2048, 1.0 / 4096};

// How a target becomes its code word and what it reconstructs, both in units
// of 2^-shift: the target truncated (the low 32 bits of a 64-bit truncation),
// plus 0x800, rounded down to a multiple of 4096 (round half up on the
// truncated value; toward minus infinity, also for negative values), then
// clipped. The code word clips to -0x8000 .. 0x7FFF; the top stays 0x7FFF
// rather than 0x7000 because its bits 12-15 still read code 7. What it
// reconstructs, 0x7FFF >> shift, is in these units 0x8000 - 2^shift, the
// clip's top for the reconstruction; every other code word is a multiple of
// 4096 and reconstructs as itself.
constexpr std::int32_t kTopCodeWord = 0x7FFF;
constexpr std::int32_t kBottomCodeWord = -0x8000;

inline std::int32_t RoundToStep(std::int32_t truncated) {
    constexpr std::uint32_t kHalfStep = 0x800;    // half of one code step at shift 0
    constexpr std::uint32_t kStepMask = ~0xFFFu;  // keeps the code's bits 12-31
    // Unsigned, so the bias cannot overflow.
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(truncated) + kHalfStep) & kStepMask);
}

// In general-purpose registers, for every target.
struct PlainRounding {
    static double Reconstruct(double target, double topReconstructed, std::int16_t& codeWord) {
        const std::int32_t rounded = RoundToStep(TruncateToLow32(target));
        const std::int32_t floored = rounded < kBottomCodeWord ? kBottomCodeWord : rounded;
        codeWord = static_cast<std::int16_t>(floored > kTopCodeWord ? kTopCodeWord : floored);
        const auto reconstructed = static_cast<double>(floored);
        return reconstructed > topReconstructed ? topReconstructed : reconstructed;
    }
};

#if PELORIN_HAS_VECTOR_UNIT
// In vector registers. The round trip from a double to an integer and back
// costs twice as long through general-purpose registers as it does within
// the vector unit, and it is on the feedback chain. Same results as the
// plain rounding, target for target.
struct VectorRounding {
    static double Reconstruct(double target, double topReconstructed, std::int16_t& codeWord) {
        using namespace vector;
        // A 32-bit truncation is the low 32 bits of the 64-bit one while the
        // target is this small and the bias cannot carry it past 2^31. Larger
        // targets never come (see TruncateToLow32), so the branch is free.
        constexpr double kPlainRange = 1073741824.0;  // 2^30
        if (!(std::fabs(target) < kPlainRange)) return PlainRounding::Reconstruct(target, topReconstructed, codeWord);
        const Integers rounded = And(Add32(Truncate(First(target)), Splat32(0x800)), Splat32(~0xFFF));
        // Saturating to 16 bits is exactly the code word's clip.
        codeWord = static_cast<std::int16_t>(FirstTwo16(Narrow32(rounded, rounded)) & 0xFFFF);
        // The clips of the reconstruction, on doubles: one cycle each.
        const Doubles floored = Max(WidenLowToDoubles(rounded), First(kBottomCodeWord));
        return FirstOf(Min(floored, First(topReconstructed)));
    }
};
using FastRounding = VectorRounding;
#else
using FastRounding = PlainRounding;
#endif

// The quantiser of one block for one stream. Each code is
//
//   target = (e2 * c1 + e1 * c0) + residual
//   code word = clip((trunc(target * 2^shift) + 0x800) & ~0xFFF)
//   e1 = (code word >> shift) - target
//
// with e1, e2 the errors of the two previous codes. The chain from one error
// to the next is the loop's critical path, so it is kept short: the errors
// are held in units of 2^-shift for the whole block (times 2^shift), which
// takes the multiply by the scale and the shift of the code word off the
// chain. Multiplying by a power of two is exact in binary floating point, so
// every product, sum and error comes out as the plain formula's times
// 2^shift, bit for bit. That holds as long as no value falls into the
// subnormal range, and none can: after a nonzero residual (a multiple of
// 1/64) every error is 0 or at least 2^-60 in magnitude, a predictor with
// feedback never sees a whole block of zero residuals (integer samples
// cannot follow its recurrence exactly for 28 samples), and the shortest run
// of zero residuals shrinks the errors by far less than 2^-900.
template <class Rounding = FastRounding>
struct FeedbackChain {
    double previous;        // c0, applied to the last error
    double beforePrevious;  // c1, applied to the one before
    double scale;           // 2^shift
    int shift;
    double topReconstructed;  // 0x8000 - 2^shift, see above
    double lastError;         // in units of 2^-shift
    double secondLastError;   // in units of 2^-shift

    static FeedbackChain Start(const EncoderState& state, int predictor, int shift) {
        const CoefficientPair& c = PredictorCoefficients[predictor];
        const double scale = kShiftScale[shift];
        return {c.previous,
                c.beforePrevious,
                scale,
                shift,
                0x8000 - scale,
                state.lastError * scale,
                state.secondLastError * scale};
    }

    // Returns the code word of one residual and moves the errors on.
    std::int16_t Quantise(double residual) {
        // Off the chain: the residual is scaled while the errors are formed.
        return QuantiseScaled(residual * scale);
    }

    // The same for a residual already in units of 2^-shift.
    PELORIN_ALWAYS_INLINE std::int16_t QuantiseScaled(double scaledResidual) {
        // The two feedback products are summed before the residual is added;
        // this is where the encoder rounds, so the grouping is fixed.
        const double target = (secondLastError * beforePrevious + lastError * previous) + scaledResidual;
        std::int16_t codeWord;
        const double reconstructed = Rounding::Reconstruct(target, topReconstructed, codeWord);
        secondLastError = lastError;
        lastError = reconstructed - target;
        return codeWord;
    }

    // Hands the errors back to the state in whole units. Exact, as above.
    void Finish(EncoderState& state) const {
        state.lastError = lastError * kShiftUnscale[shift];
        state.secondLastError = secondLastError * kShiftUnscale[shift];
    }
};

#if PELORIN_HAS_VECTOR_UNIT
// Two streams' chains in the two lanes of one vector, lane 0 the first: lane
// for lane the operations of FeedbackChain<VectorRounding> in the same order,
// so the same results, for half the instructions.
struct FeedbackPair {
    vector::Doubles previous;
    vector::Doubles beforePrevious;
    vector::Doubles scale;
    vector::Doubles topReconstructed;
    vector::Doubles lastError;
    vector::Doubles secondLastError;
    int shift[2];

    static FeedbackPair Start(const EncoderState& first, int firstPredictor, int firstShift, const EncoderState& second,
                              int secondPredictor, int secondShift) {
        using namespace vector;
        const CoefficientPair& a = PredictorCoefficients[firstPredictor];
        const CoefficientPair& b = PredictorCoefficients[secondPredictor];
        FeedbackPair pair;
        pair.previous = Pair(a.previous, b.previous);
        pair.beforePrevious = Pair(a.beforePrevious, b.beforePrevious);
        pair.scale = Pair(kShiftScale[firstShift], kShiftScale[secondShift]);
        pair.topReconstructed = Subtract(Splat(0x8000), pair.scale);
        pair.lastError = Multiply(Pair(first.lastError, second.lastError), pair.scale);
        pair.secondLastError = Multiply(Pair(first.secondLastError, second.secondLastError), pair.scale);
        pair.shift[0] = firstShift;
        pair.shift[1] = secondShift;
        return pair;
    }

    void Quantise(double firstResidual, double secondResidual, std::int16_t& firstCode, std::int16_t& secondCode) {
        QuantiseScaled(vector::Multiply(vector::Pair(firstResidual, secondResidual), scale), firstCode, secondCode);
    }

    // The same for residuals already in units of 2^-shift, lane for lane.
    PELORIN_ALWAYS_INLINE void QuantiseScaled(vector::Doubles scaledResidual, std::int16_t& firstCode,
                                              std::int16_t& secondCode) {
        using namespace vector;
        const Doubles target =
            Add(Add(Multiply(secondLastError, beforePrevious), Multiply(lastError, previous)), scaledResidual);
        Doubles reconstructed;
        if (BothWithin(target, 1073741824.0)) [[likely]] {
            // Both lanes as VectorRounding has it.
            const Integers rounded = And(Add32(Truncate(target), Splat32(0x800)), Splat32(~0xFFF));
            const std::uint32_t words = FirstTwo16(Narrow32(rounded, rounded));
            firstCode = static_cast<std::int16_t>(words & 0xFFFF);
            secondCode = static_cast<std::int16_t>(words >> 16);
            const Doubles floored = Max(WidenLowToDoubles(rounded), Splat(kBottomCodeWord));
            reconstructed = Min(floored, topReconstructed);
        } else {
            reconstructed = ReconstructFarOut(target, topReconstructed, firstCode, secondCode);
        }
        secondLastError = lastError;
        lastError = Subtract(reconstructed, target);
    }

    // Out of line: never reached by the encoder's own targets, and kept out
    // of the loops that unroll the step.
    PELORIN_OUT_OF_LINE static vector::Doubles ReconstructFarOut(const vector::Doubles& target,
                                                                 const vector::Doubles& topReconstructed,
                                                                 std::int16_t& firstCode, std::int16_t& secondCode) {
        double targets[2], tops[2];
        vector::Store(targets, target);
        vector::Store(tops, topReconstructed);
        const double first = PlainRounding::Reconstruct(targets[0], tops[0], firstCode);
        const double second = PlainRounding::Reconstruct(targets[1], tops[1], secondCode);
        return vector::Pair(first, second);
    }

    void Finish(EncoderState& first, EncoderState& second) const {
        const vector::Doubles unscale = vector::Pair(kShiftUnscale[shift[0]], kShiftUnscale[shift[1]]);
        double last[2], secondLast[2];
        vector::Store(last, vector::Multiply(lastError, unscale));
        vector::Store(secondLast, vector::Multiply(secondLastError, unscale));
        first.lastError = last[0];
        first.secondLastError = secondLast[0];
        second.lastError = last[1];
        second.secondLastError = secondLast[1];
    }
};
#endif


}  // namespace pelorin
