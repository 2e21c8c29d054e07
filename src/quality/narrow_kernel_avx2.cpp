// The quick pass on AVX2: sixteen 16-bit lanes a vector, one predictor's
// shifts each. Compiled for AVX2 and called only where the processor has it,
// like kernel_avx2.cpp.
#include "kernels.h"

#if PELORIN_MAY_HAVE_AVX2

#include <immintrin.h>

#include "narrow_kernel.h"

namespace pelorin::quality {
namespace {

struct NarrowAvx2 {
    using Vector = __m256i;
    static constexpr int kWidth = 16;
    // Differences saturate to 16 bits; a square is 2^30 at most, so sums
    // held below 2^30 take three more without wrapping 32 unsigned bits.
    static constexpr std::uint32_t kExactBelow = 32767u * 32767u;
    static constexpr int kHoldEvery = 3;

    static Vector Load(const std::int16_t* p) { return _mm256_load_si256(reinterpret_cast<const Vector*>(p)); }
    static void Store(std::int16_t* p, Vector v) { _mm256_store_si256(reinterpret_cast<Vector*>(p), v); }
    static Vector Splat(std::int16_t x) { return _mm256_set1_epi16(x); }
    static Vector Max(Vector a, Vector b) { return _mm256_max_epi16(a, b); }
    static Vector Min(Vector a, Vector b) { return _mm256_min_epi16(a, b); }
    static Vector Add(Vector a, Vector b) { return _mm256_add_epi16(a, b); }
    static Vector And(Vector a, Vector b) { return _mm256_and_si256(a, b); }
    static Vector SubSaturated(Vector a, Vector b) { return _mm256_subs_epi16(a, b); }
    static Vector AddSaturated(Vector a, Vector b) { return _mm256_adds_epi16(a, b); }

    // (k0 y1 + 32) >> 6 is the rounded high half of y1 * k0 * 2^9, one
    // multiply; k0 * 2^9 = 30720 fits a word.
    static Vector OneTapTaps(const PredictionTaps& taps) { return _mm256_set1_epi16(static_cast<std::int16_t>(taps.k0 << 9)); }
    static Vector OneTapPrediction(Vector last, Vector taps) { return _mm256_mulhrs_epi16(last, taps); }

    // One multiply-add of the history's word pairs, offset by 2^15 so that
    // the unsigned saturating pack keeps exactly the predictions within 16
    // bits, and any beyond leave bits above the low 16 in beyondLow (lanes
    // 0-3 and 8-11) or beyondHigh (4-7, 12-15).
    static Vector TwoTapTaps(const PredictionTaps& taps) { return _mm256_set1_epi32(PackHistory(taps.k0, taps.k1)); }
    static Vector TwoTapPrediction(Vector last, Vector secondLast, Vector taps, Vector& beyondLow, Vector& beyondHigh) {
        const Vector offset = _mm256_set1_epi32(32 + (32768 << 6));
        const Vector low = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(last, secondLast), taps), offset), 6);
        const Vector high = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(last, secondLast), taps), offset), 6);
        beyondLow = _mm256_or_si256(beyondLow, low);
        beyondHigh = _mm256_or_si256(beyondHigh, high);
        return _mm256_xor_si256(_mm256_packus_epi32(low, high), _mm256_set1_epi16(-32768));
    }
    // A bit per group of four lanes: 0-3, 4-7, 8-11, 12-15.
    static std::uint32_t BeyondGroups(Vector beyondLow, Vector beyondHigh) {
        const std::uint32_t low = BeyondElements(beyondLow);
        const std::uint32_t high = BeyondElements(beyondHigh);
        return ((low & 0x0Fu) != 0 ? 1u : 0u) | ((high & 0x0Fu) != 0 ? 2u : 0u) | ((low & 0xF0u) != 0 ? 4u : 0u) |
               ((high & 0xF0u) != 0 ? 8u : 0u);
    }
    static std::uint32_t BeyondElements(Vector beyond) {
        const Vector above = _mm256_and_si256(beyond, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u)));
        const int clear = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(above, _mm256_setzero_si256())));
        return ~static_cast<std::uint32_t>(clear) & 0xFFu;
    }

    static Vector Difference(Vector output, Vector input) { return _mm256_subs_epi16(output, input); }
    // Lanes 0-3 and 8-11 into low, 4-7 and 12-15 into high.
    static void AddSquares(Vector difference, Vector& low, Vector& high) {
        const Vector lowWords = _mm256_unpacklo_epi16(difference, _mm256_setzero_si256());
        const Vector highWords = _mm256_unpackhi_epi16(difference, _mm256_setzero_si256());
        low = _mm256_add_epi32(low, _mm256_madd_epi16(lowWords, lowWords));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(highWords, highWords));
    }
    static void Hold(Vector& errors) { errors = _mm256_min_epu32(errors, _mm256_set1_epi32((1 << 30) - 1)); }
    static void StoreErrors(std::uint32_t* errors, Vector low, Vector high) {
        _mm256_store_si256(reinterpret_cast<Vector*>(errors), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_store_si256(reinterpret_cast<Vector*>(errors + 8), _mm256_permute2x128_si256(low, high, 0x31));
    }
};

}  // namespace

void RunNarrowAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory, NarrowLanes& lanes) {
    narrow::RunNarrow<NarrowAvx2>(samples, startHistory, lanes);
}

}  // namespace pelorin::quality

#endif
