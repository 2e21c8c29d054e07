// The lane kernel on AVX2, eight 32-bit lanes a vector: two groups, each in
// one 128-bit half. This file alone is compiled for AVX2; it is called only
// where the processor has it (kernels.cpp). It includes no header that
// defines functions outside its anonymous namespace, so no AVX2 code can
// stand in for a baseline function at link time.
#include "kernels.h"

#if PELORIN_MAY_HAVE_AVX2

#include <immintrin.h>

#include "code_search_avx2.h"
#include "lane_kernel.h"

namespace pelorin::quality {
namespace {

struct Avx2 {
    using Vector = __m256i;
    static constexpr int kWidth = 8;
    static constexpr std::size_t kBatchVectors = 4;
    struct Constants {
        Vector taps;
        Vector lowest;
        Vector highest;
        Vector mask;
    };
    static Constants MakeConstants(Vector taps, Vector lowest, Vector highest, Vector mask) {
        return {taps, lowest, highest, mask};
    }
    static __m128i LoadHalf(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
    static void StoreHalf(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
    static void Store(std::int32_t* p, Vector v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vector Halves(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }
    static Vector LoadGroups(const std::int32_t* array, const int* at) {
        return Halves(LoadHalf(array + at[0]), LoadHalf(array + at[1]));
    }
    static void StoreGroups(std::int32_t* array, const int* at, Vector v) {
        StoreHalf(array + at[0], _mm256_castsi256_si128(v));
        StoreHalf(array + at[1], _mm256_extracti128_si256(v, 1));
    }
    static void LoadErrors(const std::int64_t* array, const int* at, Vector& even, Vector& odd) {
        const Vector a = Halves(LoadHalf(array + at[0]), LoadHalf(array + at[1]));
        const Vector b = Halves(LoadHalf(array + at[0] + 2), LoadHalf(array + at[1] + 2));
        even = _mm256_unpacklo_epi64(a, b);
        odd = _mm256_unpackhi_epi64(a, b);
    }
    static void StoreErrors(std::int64_t* array, const int* at, Vector even, Vector odd) {
        const Vector a = _mm256_unpacklo_epi64(even, odd);
        const Vector b = _mm256_unpackhi_epi64(even, odd);
        StoreHalf(array + at[0], _mm256_castsi256_si128(a));
        StoreHalf(array + at[1], _mm256_extracti128_si256(a, 1));
        StoreHalf(array + at[0] + 2, _mm256_castsi256_si128(b));
        StoreHalf(array + at[1] + 2, _mm256_extracti128_si256(b, 1));
    }
    static Vector LoadUnaligned(const std::int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static Vector Broadcast(std::int32_t x) { return _mm256_set1_epi32(x); }
    static Vector Add(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
    static Vector Sub(Vector a, Vector b) { return _mm256_sub_epi32(a, b); }
    static Vector Prediction(Vector history, const Constants& c) {
        return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(history, c.taps), _mm256_set1_epi32(32)), 6);
    }
    static Vector RoundedStep(Vector target, const Constants& c) {
        return _mm256_and_si256(_mm256_min_epi32(_mm256_max_epi32(target, c.lowest), c.highest), c.mask);
    }
    static Vector Decoded(Vector sum) {
        return _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
    }
    // A sum clamped to 16 bits as words 0 to 3 of each half, by the saturating
    // pack; the last output of a history the same way; and a history from
    // the words of the new output and the last.
    static Vector Packed(Vector sum) { return _mm256_packs_epi32(sum, sum); }
    static Vector PackedLast(Vector history) { return Packed(_mm256_srai_epi32(_mm256_slli_epi32(history, 16), 16)); }
    static Vector Interleaved(Vector packed, Vector packedLast) { return _mm256_unpacklo_epi16(packed, packedLast); }
    // The new output's low word into each lane's low half, the last output
    // moved up.
    static Vector NextHistory(Vector history, Vector decoded) {
        return _mm256_blend_epi16(_mm256_slli_epi32(history, 16), decoded, 0x55);
    }
    // The signed multiply widens lanes 0, 2, 4, 6, then 1, 3, 5, 7, to 64 bits.
    static void AddSquare(Vector difference, Vector& even, Vector& odd) {
        even = _mm256_add_epi64(even, _mm256_mul_epi32(difference, difference));
        const Vector high = _mm256_srli_epi64(difference, 32);
        odd = _mm256_add_epi64(odd, _mm256_mul_epi32(high, high));
    }
    // A lane is beyond its limit where limit - error is negative: the sign of
    // each 64-bit difference, read as a double's. Group 0 is in the low half.
    static int LostGroups(Vector errorEven, Vector errorOdd, Vector limitEven, Vector limitOdd) {
        const Vector beyond =
            _mm256_and_si256(_mm256_sub_epi64(limitEven, errorEven), _mm256_sub_epi64(limitOdd, errorOdd));
        const int signs = _mm256_movemask_pd(_mm256_castsi256_pd(beyond));
        return ((signs & 3) == 3 ? 1 : 0) | ((signs & 12) == 12 ? 2 : 0);
    }
    static Vector Magnitude(Vector v) { return _mm256_abs_epi32(v); }
    static Vector Larger(Vector a, Vector b) { return _mm256_max_epi32(a, b); }
};

}  // namespace

// The code search has a file of its own, which chooses the best paths in
// vector registers.
extern const Kernel kAvx2Kernel = {kernel::RunGroups<Avx2>, kernel::Peaks<Avx2>, SearchCodesAvx2, SearchCodePairAvx2,
                                     SearchCodeBatchAvx2, RunNarrowAvx2};

}  // namespace pelorin::quality

#endif
