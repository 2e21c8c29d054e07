// The lane kernel on SSE2, four 32-bit lanes a vector: the baseline of every
// x86-64 processor and of the 32-bit x86 builds. SSE2 lacks 32-bit minimum
// and maximum, so the clamps go through 16-bit words: packing with
// saturation, then 16-bit minimum and maximum.
#include "kernels.h"

#if PELORIN_PRESUME_SSE2

#include <emmintrin.h>

#include "lane_kernel.h"

namespace pelorin::quality {
namespace {

struct Sse2 {
    using Vector = __m128i;
    static constexpr int kWidth = 4;
    static constexpr std::size_t kBatchVectors = 8;
    // The quantiser's constants as 16-bit words in the low half: every one
    // lies within -32768 to 32767.
    struct Constants {
        Vector taps;
        Vector lowest;
        Vector highest;
        Vector mask;
    };
    static Vector Words(Vector v) { return _mm_packs_epi32(v, v); }
    static Constants MakeConstants(Vector taps, Vector lowest, Vector highest, Vector mask) {
        return {taps, Words(lowest), Words(highest), Words(mask)};
    }
    static Vector Load(const std::int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(std::int32_t* p, Vector v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vector LoadGroups(const std::int32_t* array, const int* at) { return Load(array + at[0]); }
    static void StoreGroups(std::int32_t* array, const int* at, Vector v) { Store(array + at[0], v); }
    static void LoadErrors(const std::int64_t* array, const int* at, Vector& even, Vector& odd) {
        const Vector a = _mm_load_si128(reinterpret_cast<const __m128i*>(array + at[0]));
        const Vector b = _mm_load_si128(reinterpret_cast<const __m128i*>(array + at[0] + 2));
        even = _mm_unpacklo_epi64(a, b);
        odd = _mm_unpackhi_epi64(a, b);
    }
    static void StoreErrors(std::int64_t* array, const int* at, Vector even, Vector odd) {
        _mm_store_si128(reinterpret_cast<__m128i*>(array + at[0]), _mm_unpacklo_epi64(even, odd));
        _mm_store_si128(reinterpret_cast<__m128i*>(array + at[0] + 2), _mm_unpackhi_epi64(even, odd));
    }
    static Vector LoadUnaligned(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static Vector Broadcast(std::int32_t x) { return _mm_set1_epi32(x); }
    // Lanes table[index[0]] to table[index[3]], loaded one at a time.
    static Vector Selected(const std::int32_t* table, const int* index) {
        return _mm_setr_epi32(table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
    }
    static Vector Add(Vector a, Vector b) { return _mm_add_epi32(a, b); }
    static Vector Sub(Vector a, Vector b) { return _mm_sub_epi32(a, b); }
    // One multiply-add of word pairs: k0 * y1 + k1 * y2, then the decoder's
    // rounding shift.
    static Vector Prediction(Vector history, const Constants& c) {
        return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(history, c.taps), _mm_set1_epi32(32)), 6);
    }
    // A target beyond 16 bits saturates, and codes to the same end code: the
    // limits lie within 16 bits.
    static Vector RoundedStep(Vector target, const Constants& c) {
        const Vector t = _mm_and_si128(_mm_min_epi16(_mm_max_epi16(Words(target), c.lowest), c.highest), c.mask);
        return _mm_srai_epi32(_mm_unpacklo_epi16(t, t), 16);
    }
    // Clamped to 16 bits by the saturating pack, then widened again.
    static Vector Decoded(Vector sum) {
        const Vector y = Words(sum);
        return _mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16);
    }
    // A sum clamped to 16 bits as words 0 to 3, by the saturating pack; the
    // last output of a history the same way; and a history from the words of
    // the new output and the last.
    static Vector Packed(Vector sum) { return Words(sum); }
    static Vector PackedLast(Vector history) { return Words(_mm_srai_epi32(_mm_slli_epi32(history, 16), 16)); }
    static Vector Interleaved(Vector packed, Vector packedLast) { return _mm_unpacklo_epi16(packed, packedLast); }
    static Vector NextHistory(Vector history, Vector decoded) {
        return _mm_or_si128(_mm_slli_epi32(history, 16), _mm_and_si128(decoded, _mm_set1_epi32(0xFFFF)));
    }
    // The square of a difference below 2^16 fits 32 unsigned bits; the
    // unsigned multiply widens lanes 0 and 2, then 1 and 3, to 64.
    static void AddSquare(Vector difference, Vector& even, Vector& odd) {
        const Vector sign = _mm_srai_epi32(difference, 31);
        const Vector magnitude = _mm_sub_epi32(_mm_xor_si128(difference, sign), sign);
        even = _mm_add_epi64(even, _mm_mul_epu32(magnitude, magnitude));
        const Vector high = _mm_srli_epi64(magnitude, 32);
        odd = _mm_add_epi64(odd, _mm_mul_epu32(high, high));
    }
    // A lane is beyond its limit where limit - error is negative: the sign of
    // each 64-bit difference, read as a double's.
    static int LostGroups(Vector errorEven, Vector errorOdd, Vector limitEven, Vector limitOdd) {
        const Vector beyond = _mm_and_si128(_mm_sub_epi64(limitEven, errorEven), _mm_sub_epi64(limitOdd, errorOdd));
        return _mm_movemask_pd(_mm_castsi128_pd(beyond)) == 3 ? 1 : 0;
    }
    static Vector Magnitude(Vector v) {
        const Vector sign = _mm_srai_epi32(v, 31);
        return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
    }
    static Vector Larger(Vector a, Vector b) {
        const Vector aLarger = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(aLarger, a), _mm_andnot_si128(aLarger, b));
    }
    static double Lesser(double a, double b) { return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b))); }
    static double Greater(double a, double b) { return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b))); }
};

}  // namespace

extern const Kernel kSse2Kernel = {kernel::RunGroups<Sse2>, kernel::Peaks<Sse2>, kernel::SearchCodes<Sse2>,
                                     kernel::SearchCodePair<Sse2>, kernel::SearchCodeBatch<Sse2>, RunNarrowSse2};

}  // namespace pelorin::quality

#endif
