// The encoder's vector operations in SSE2 (see vector_unit.h): 128-bit
// vectors of eight 16-bit, four 32-bit or two double lanes, lane 0 the
// lowest.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace pelorin::vector {

using Integers = __m128i;
using Doubles = __m128d;

#define PELORIN_VECTOR_OP [[maybe_unused]] static PELORIN_ALWAYS_INLINE

// ---- 16-bit lanes ----
PELORIN_VECTOR_OP Integers LoadEight16(const std::int16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
// Four samples in lanes 0 to 3, zeros above.
PELORIN_VECTOR_OP Integers LoadFour16(const std::int16_t* at) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
}
PELORIN_VECTOR_OP Integers Splat16(std::int16_t value) { return _mm_set1_epi16(value); }
// (first, second) in each pair of lanes.
PELORIN_VECTOR_OP Integers Pairs16(std::int16_t first, std::int16_t second) {
    return _mm_set_epi16(second, first, second, first, second, first, second, first);
}
// Lane 7 top, lane 6 below it, zeros elsewhere.
PELORIN_VECTOR_OP Integers TopTwo16(std::int16_t top, std::int16_t below) {
    return _mm_set_epi16(top, below, 0, 0, 0, 0, 0, 0);
}
PELORIN_VECTOR_OP Integers Min16(Integers a, Integers b) { return _mm_min_epi16(a, b); }
PELORIN_VECTOR_OP Integers Max16(Integers a, Integers b) { return _mm_max_epi16(a, b); }
// now's lanes moved up by Lanes, the top Lanes lanes of before below them.
template <int Lanes>
PELORIN_VECTOR_OP Integers ShiftIn16(Integers now, Integers before) {
    return _mm_or_si128(_mm_slli_si128(now, 2 * Lanes), _mm_srli_si128(before, 16 - 2 * Lanes));
}
// a0 b0 a1 b1 a2 b2 a3 b3, and the same of lanes 4 to 7.
PELORIN_VECTOR_OP Integers InterleaveLow16(Integers a, Integers b) { return _mm_unpacklo_epi16(a, b); }
PELORIN_VECTOR_OP Integers InterleaveHigh16(Integers a, Integers b) { return _mm_unpackhi_epi16(a, b); }
// Lanes 0 to 3 (or 4 to 7), sign-extended to 32 bits.
PELORIN_VECTOR_OP Integers WidenLow16(Integers a) { return _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16); }
PELORIN_VECTOR_OP Integers WidenHigh16(Integers a) { return _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16); }
template <int Lane>
PELORIN_VECTOR_OP std::int16_t Lane16(Integers a) {
    return static_cast<std::int16_t>(_mm_extract_epi16(a, Lane));
}
// Each pair of 16-bit products summed into a 32-bit lane.
PELORIN_VECTOR_OP Integers MultiplyAddPairs16(Integers a, Integers b) { return _mm_madd_epi16(a, b); }

// ---- 32-bit lanes ----
PELORIN_VECTOR_OP Integers LoadFour32(const std::int32_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
PELORIN_VECTOR_OP Integers Zeros() { return _mm_setzero_si128(); }
PELORIN_VECTOR_OP Integers Splat32(std::int32_t value) { return _mm_set1_epi32(value); }
PELORIN_VECTOR_OP Integers Add32(Integers a, Integers b) { return _mm_add_epi32(a, b); }
PELORIN_VECTOR_OP Integers And(Integers a, Integers b) { return _mm_and_si128(a, b); }
template <int Bits>
PELORIN_VECTOR_OP Integers ShiftLeft32(Integers a) {
    return _mm_slli_epi32(a, Bits);
}
// a's four lanes then b's, each clipped to 16 bits.
PELORIN_VECTOR_OP Integers Narrow32(Integers a, Integers b) { return _mm_packs_epi32(a, b); }
// Lanes 0 and 1 of 16 bits, lane 0 in the low half.
PELORIN_VECTOR_OP std::uint32_t FirstTwo16(Integers a) { return static_cast<std::uint32_t>(_mm_cvtsi128_si32(a)); }

// The greatest magnitude of 32-bit lanes taken in, each below 2^23. On
// single-precision floats, where SSE2 has an absolute value (a mask) and a
// maximum in one instruction each, as it has neither for 32-bit integers:
// exact, since every value below 2^23 converts to a float and back unrounded.
struct PeakMagnitude {
    __m128 peak = _mm_setzero_ps();

    PELORIN_ALWAYS_INLINE void Take(Integers values) {
        const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        peak = _mm_max_ps(peak, _mm_and_ps(_mm_cvtepi32_ps(values), magnitudeMask));
    }
    PELORIN_ALWAYS_INLINE std::int32_t Peak() const {
        __m128 all = _mm_max_ps(peak, _mm_shuffle_ps(peak, peak, _MM_SHUFFLE(1, 0, 3, 2)));
        all = _mm_max_ps(all, _mm_shuffle_ps(all, all, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::int32_t>(_mm_cvtss_f32(all));
    }
};

// ---- doubles ----
PELORIN_VECTOR_OP Doubles Splat(double value) { return _mm_set1_pd(value); }
// value in lane 0 (lane 1 is not to be read).
PELORIN_VECTOR_OP Doubles First(double value) { return _mm_set_sd(value); }
PELORIN_VECTOR_OP Doubles Pair(double first, double second) { return _mm_set_pd(second, first); }
PELORIN_VECTOR_OP Doubles LoadAligned(const double* at) { return _mm_load_pd(at); }
PELORIN_VECTOR_OP void Store(double* at, Doubles a) { _mm_storeu_pd(at, a); }
PELORIN_VECTOR_OP void StoreFirst(double* at, Doubles a) { _mm_storel_pd(at, a); }
PELORIN_VECTOR_OP void StoreSecond(double* at, Doubles a) { _mm_storeh_pd(at, a); }
PELORIN_VECTOR_OP double FirstOf(Doubles a) { return _mm_cvtsd_f64(a); }
PELORIN_VECTOR_OP Doubles Add(Doubles a, Doubles b) { return _mm_add_pd(a, b); }
PELORIN_VECTOR_OP Doubles Subtract(Doubles a, Doubles b) { return _mm_sub_pd(a, b); }
PELORIN_VECTOR_OP Doubles Multiply(Doubles a, Doubles b) { return _mm_mul_pd(a, b); }
// a > b ? a : b and a < b ? a : b, lane for lane.
PELORIN_VECTOR_OP Doubles Max(Doubles a, Doubles b) { return _mm_max_pd(a, b); }
PELORIN_VECTOR_OP Doubles Min(Doubles a, Doubles b) { return _mm_min_pd(a, b); }
// Whether both lanes are below limit in magnitude (NaN is not).
PELORIN_VECTOR_OP bool BothWithin(Doubles a, double limit) {
    const Doubles magnitude = _mm_and_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF)));
    return _mm_movemask_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(limit))) == 3;
}
// Lanes 0 and 1 (or 2 and 3) of 32 bits as doubles.
PELORIN_VECTOR_OP Doubles WidenLowToDoubles(Integers a) { return _mm_cvtepi32_pd(a); }
PELORIN_VECTOR_OP Doubles WidenHighToDoubles(Integers a) {
    return _mm_cvtepi32_pd(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 2, 3, 2)));
}
// Both lanes truncated toward zero to 32 bits, in lanes 0 and 1, zeros
// above; only for values below 2^31 in magnitude.
PELORIN_VECTOR_OP Integers Truncate(Doubles a) { return _mm_cvttpd_epi32(a); }

#undef PELORIN_VECTOR_OP

}  // namespace pelorin::vector
