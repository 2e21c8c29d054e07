// The quick pass on SSE2: eight 16-bit lanes a vector, two to a predictor's
// shifts. SSE2 has no unsigned 32-bit minimum to hold the error sums with,
// so each difference saturates at 8191 instead: 28 squares of that fit 31
// bits.
#include "kernels.h"

#if PELORIN_PRESUME_SSE2

#include <emmintrin.h>

#include "narrow_kernel.h"

namespace pelorin::quality {
namespace {

struct NarrowSse2 {
    using Vector = __m128i;
    static constexpr int kWidth = 8;
    static constexpr int kDifferenceLimit = 8191;
    static_assert(std::int64_t{PELORIN_BLOCK_SAMPLES} * kDifferenceLimit * kDifferenceLimit < (std::int64_t{1} << 31));
    static constexpr std::uint32_t kExactBelow = kDifferenceLimit * kDifferenceLimit;
    static constexpr int kHoldEvery = 0;

    static Vector Load(const std::int16_t* p) { return _mm_load_si128(reinterpret_cast<const Vector*>(p)); }
    static void Store(std::int16_t* p, Vector v) { _mm_store_si128(reinterpret_cast<Vector*>(p), v); }
    static Vector Splat(std::int16_t x) { return _mm_set1_epi16(x); }
    static Vector Max(Vector a, Vector b) { return _mm_max_epi16(a, b); }
    static Vector Min(Vector a, Vector b) { return _mm_min_epi16(a, b); }
    static Vector Add(Vector a, Vector b) { return _mm_add_epi16(a, b); }
    static Vector And(Vector a, Vector b) { return _mm_and_si128(a, b); }
    static Vector SubSaturated(Vector a, Vector b) { return _mm_subs_epi16(a, b); }
    static Vector AddSaturated(Vector a, Vector b) { return _mm_adds_epi16(a, b); }

    // Predictor 1's (60 y1 + 32) >> 6 is (15 y1 + 8) >> 4, which is
    // y1 - ((y1 + 7) >> 4): written without the sum, which would wrap, as
    // y1 - (y1 >> 4), less one where the low four bits of y1 exceed 8.
    static_assert(PredictorTaps[1].k0 == 60 && PredictorTaps[1].k1 == 0);
    static Vector OneTapTaps(const PredictionTaps&) { return _mm_set1_epi16(15); }
    static Vector OneTapPrediction(Vector last, Vector lowBits) {
        const Vector carry = _mm_cmpgt_epi16(_mm_and_si128(last, lowBits), _mm_set1_epi16(8));
        return _mm_add_epi16(_mm_sub_epi16(last, _mm_srai_epi16(last, 4)), carry);
    }

    // One multiply-add of the history's word pairs, offset by 2^15 so that
    // a prediction within 16 bits leaves no bits above the low 16, then
    // moved back and packed with signed saturation; beyondLow takes lanes
    // 0-3, beyondHigh 4-7.
    static Vector TwoTapTaps(const PredictionTaps& taps) { return _mm_set1_epi32(PackHistory(taps.k0, taps.k1)); }
    static Vector TwoTapPrediction(Vector last, Vector secondLast, Vector taps, Vector& beyondLow, Vector& beyondHigh) {
        const Vector offset = _mm_set1_epi32(32 + (32768 << 6));
        const Vector low =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(last, secondLast), taps), offset), 6);
        const Vector high =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(last, secondLast), taps), offset), 6);
        beyondLow = _mm_or_si128(beyondLow, low);
        beyondHigh = _mm_or_si128(beyondHigh, high);
        const Vector unbias = _mm_set1_epi32(32768);
        return _mm_packs_epi32(_mm_sub_epi32(low, unbias), _mm_sub_epi32(high, unbias));
    }
    // A bit per group of four lanes: 0-3, 4-7.
    static std::uint32_t BeyondGroups(Vector beyondLow, Vector beyondHigh) {
        return (AnyBeyond(beyondLow) ? 1u : 0u) | (AnyBeyond(beyondHigh) ? 2u : 0u);
    }
    static bool AnyBeyond(Vector beyond) {
        const Vector above = _mm_and_si128(beyond, _mm_set1_epi32(static_cast<int>(0xFFFF0000u)));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(above, _mm_setzero_si128())) != 0xFFFF;
    }

    static Vector Difference(Vector output, Vector input) {
        const Vector difference = _mm_subs_epi16(output, input);
        return _mm_min_epi16(_mm_max_epi16(difference, _mm_set1_epi16(-kDifferenceLimit)), _mm_set1_epi16(kDifferenceLimit));
    }
    static void AddSquares(Vector difference, Vector& low, Vector& high) {
        const Vector lowWords = _mm_unpacklo_epi16(difference, _mm_setzero_si128());
        const Vector highWords = _mm_unpackhi_epi16(difference, _mm_setzero_si128());
        low = _mm_add_epi32(low, _mm_madd_epi16(lowWords, lowWords));
        high = _mm_add_epi32(high, _mm_madd_epi16(highWords, highWords));
    }
    static void StoreErrors(std::uint32_t* errors, Vector low, Vector high) {
        _mm_store_si128(reinterpret_cast<Vector*>(errors), low);
        _mm_store_si128(reinterpret_cast<Vector*>(errors + 4), high);
    }
};

}  // namespace

void RunNarrowSse2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory, NarrowLanes& lanes) {
    narrow::RunNarrow<NarrowSse2>(samples, startHistory, lanes);
}

}  // namespace pelorin::quality

#endif
