// The high setting's quick pass on AVX2 (NarrowLanes in candidate_lanes.h):
// each predictor's sixteen shifts in one vector of 16-bit lanes, the five
// predictors side by side, every lane run over the whole block. Compiled for
// AVX2 and called only where the processor has it, like kernel_avx2.cpp.
#include "kernels.h"

#if PELORIN_QUALITY_AVX2

#include <immintrin.h>

#include "format/predictor_coefficients.h"

namespace pelorin::quality {
namespace {

using Vector = __m256i;

// The quantiser's constants of lane s of every predictor, as 16-bit words: a
// step of 2^(12 - shift), a filler at shift 12.
struct ShiftTable {
    alignas(32) std::int16_t lowest[kLanesPerPredictor];   // code -8, in steps
    alignas(32) std::int16_t highest[kLanesPerPredictor];  // code 7
    alignas(32) std::int16_t half[kLanesPerPredictor];     // half a step, rounded down
    alignas(32) std::int16_t mask[kLanesPerPredictor];     // minus the step
};
constexpr ShiftTable MakeShiftTable() {
    ShiftTable table{};
    for (int lane = 0; lane < kLanesPerPredictor; ++lane) {
        const int shift = lane < kMaxShift ? lane : kMaxShift;
        const int step = 1 << (kMaxShift - shift);
        table.lowest[lane] = static_cast<std::int16_t>(-8 * step);
        table.highest[lane] = static_cast<std::int16_t>(7 * step);
        table.half[lane] = static_cast<std::int16_t>(step / 2);
        table.mask[lane] = static_cast<std::int16_t>(-step);
    }
    return table;
}
constexpr ShiftTable kShifts = MakeShiftTable();

Vector Load(const std::int16_t* p) { return _mm256_load_si256(reinterpret_cast<const Vector*>(p)); }
void Store(std::int16_t* p, Vector v) { _mm256_store_si256(reinterpret_cast<Vector*>(p), v); }

struct Quantiser {
    Vector lowest = Load(kShifts.lowest);
    Vector highest = Load(kShifts.highest);
    Vector half = Load(kShifts.half);
    Vector mask = Load(kShifts.mask);

    // The step nearest the target, ties upward, among codes -8 to 7. The
    // clamp comes before the half step is added, so that a target saturated
    // to 16 bits clamps as the whole one would and the sum cannot overflow.
    Vector Step(Vector target) const {
        const Vector clamped = _mm256_min_epi16(_mm256_max_epi16(target, lowest), highest);
        return _mm256_and_si256(_mm256_add_epi16(clamped, half), mask);
    }
};

// The squares of the differences, saturated to 16 bits, widened to 32 and
// added: lanes 0-3 and 8-11 into low, 4-7 and 12-15 into high.
void AddSquares(Vector difference, Vector& low, Vector& high) {
    const Vector zero = _mm256_setzero_si256();
    const Vector lowWords = _mm256_unpacklo_epi16(difference, zero);
    const Vector highWords = _mm256_unpackhi_epi16(difference, zero);
    low = _mm256_add_epi32(low, _mm256_madd_epi16(lowWords, lowWords));
    high = _mm256_add_epi32(high, _mm256_madd_epi16(highWords, highWords));
}

// Below 2^30, so that the next three squares (2^30 each at most) cannot wrap.
void Hold(Vector& errors) { errors = _mm256_min_epu32(errors, _mm256_set1_epi32((1 << 30) - 1)); }

// A two-tap predictor's lanes: the prediction by one multiply-add of the
// history's word pairs, offset by 2^15 so that the unsigned saturating pack
// keeps exactly the predictions within 16 bits, and any beyond leave bits
// above the low 16 in beyond.
struct TwoTapLanes {
    Vector taps;  // k0 in the low word of each pair, k1 in the high
    Vector last;
    Vector secondLast;
    Vector errorLow;
    Vector errorHigh;
    Vector beyond;

    Vector Prediction() {
        const Vector offset = _mm256_set1_epi32(32 + (32768 << 6));
        const Vector low = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(last, secondLast), taps), offset), 6);
        const Vector high = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(last, secondLast), taps), offset), 6);
        beyond = _mm256_or_si256(beyond, _mm256_or_si256(low, high));
        return _mm256_xor_si256(_mm256_packus_epi32(low, high), _mm256_set1_epi16(-32768));
    }
};

// The errors in lane order.
void StoreErrors(std::uint32_t* errors, Vector low, Vector high) {
    _mm256_store_si256(reinterpret_cast<Vector*>(errors), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_store_si256(reinterpret_cast<Vector*>(errors + 8), _mm256_permute2x128_si256(low, high, 0x31));
}

}  // namespace

void RunNarrowAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory, NarrowLanes& lanes) {
    const Quantiser quantiser;
    const Vector zero = _mm256_setzero_si256();
    const Vector startLast = _mm256_set1_epi16(static_cast<std::int16_t>(HistoryLast(startHistory)));
    const Vector startSecondLast = _mm256_set1_epi16(static_cast<std::int16_t>(HistorySecondLast(startHistory)));

    // Predictor 0 predicts (0 + 32) >> 6 = 0: its output is its step.
    Vector errorLow0 = zero;
    Vector errorHigh0 = zero;
    // Predictor 1 has one tap: (60 y1 + 32) >> 6 is the rounded high half of
    // y1 * 60 * 2^9, one multiply, and never leaves 16 bits.
    const Vector tap1 = _mm256_set1_epi16(PredictorTaps[1].k0 << 9);
    Vector last1 = startLast;
    Vector secondLast1 = startSecondLast;
    Vector errorLow1 = zero;
    Vector errorHigh1 = zero;
    TwoTapLanes twoTap[3];
    for (int i = 0; i < 3; ++i) {
        const PredictionTaps& taps = PredictorTaps[i + 2];
        twoTap[i] = {_mm256_set1_epi32(PackHistory(taps.k0, taps.k1)), startLast, startSecondLast, zero, zero, zero};
    }

    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const Vector input = _mm256_set1_epi16(static_cast<std::int16_t>(samples[n]));
        std::int16_t* steps = lanes.steps[n];

        const Vector step0 = quantiser.Step(input);
        Store(steps, step0);
        AddSquares(_mm256_subs_epi16(step0, input), errorLow0, errorHigh0);

        const Vector prediction1 = _mm256_mulhrs_epi16(last1, tap1);
        const Vector step1 = quantiser.Step(_mm256_subs_epi16(input, prediction1));
        Store(steps + kLanesPerPredictor, step1);
        secondLast1 = last1;
        last1 = _mm256_adds_epi16(step1, prediction1);
        AddSquares(_mm256_subs_epi16(last1, input), errorLow1, errorHigh1);

        for (int i = 0; i < 3; ++i) {
            TwoTapLanes& predictor = twoTap[i];
            const Vector prediction = predictor.Prediction();
            const Vector step = quantiser.Step(_mm256_subs_epi16(input, prediction));
            Store(steps + (i + 2) * kLanesPerPredictor, step);
            const Vector output = _mm256_adds_epi16(step, prediction);
            predictor.secondLast = predictor.last;
            predictor.last = output;
            AddSquares(_mm256_subs_epi16(output, input), predictor.errorLow, predictor.errorHigh);
        }

        if (n % 3 == 2) {
            Hold(errorLow0);
            Hold(errorHigh0);
            Hold(errorLow1);
            Hold(errorHigh1);
            for (TwoTapLanes& predictor : twoTap) {
                Hold(predictor.errorLow);
                Hold(predictor.errorHigh);
            }
        }
    }

    constexpr int kLast = PELORIN_BLOCK_SAMPLES - 1;
    Store(lanes.last, Load(lanes.steps[kLast]));
    Store(lanes.secondLast, Load(lanes.steps[kLast - 1]));
    StoreErrors(lanes.squaredError, errorLow0, errorHigh0);
    Store(lanes.last + kLanesPerPredictor, last1);
    Store(lanes.secondLast + kLanesPerPredictor, secondLast1);
    StoreErrors(lanes.squaredError + kLanesPerPredictor, errorLow1, errorHigh1);
    lanes.overflowed = 0;
    const Vector aboveWords = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    for (int i = 0; i < 3; ++i) {
        const int lane = (i + 2) * kLanesPerPredictor;
        Store(lanes.last + lane, twoTap[i].last);
        Store(lanes.secondLast + lane, twoTap[i].secondLast);
        StoreErrors(lanes.squaredError + lane, twoTap[i].errorLow, twoTap[i].errorHigh);
        lanes.overflowed |= _mm256_testz_si256(twoTap[i].beyond, aboveWords) ? 0u : 1u << (i + 2);
    }
}

}  // namespace pelorin::quality

#endif
