// The encoder's vector operations in WebAssembly's 128-bit SIMD (see
// vector_unit.h), each giving what its SSE2 twin in vector_unit_sse2.h
// gives, lane for lane: 128-bit vectors of eight 16-bit, four 32-bit or two
// double lanes, lane 0 the lowest.
#pragma once

#include <wasm_simd128.h>

#include <cstdint>

namespace pelorin::vector {

using Integers = v128_t;
using Doubles = v128_t;

#define PELORIN_VECTOR_OP [[maybe_unused]] static PELORIN_ALWAYS_INLINE

// ---- 16-bit lanes ----
PELORIN_VECTOR_OP Integers LoadEight16(const std::int16_t* at) { return wasm_v128_load(at); }
PELORIN_VECTOR_OP Integers LoadFour16(const std::int16_t* at) { return wasm_v128_load64_zero(at); }
PELORIN_VECTOR_OP Integers Splat16(std::int16_t value) { return wasm_i16x8_splat(value); }
PELORIN_VECTOR_OP Integers Pairs16(std::int16_t first, std::int16_t second) {
    return wasm_i16x8_make(first, second, first, second, first, second, first, second);
}
PELORIN_VECTOR_OP Integers TopTwo16(std::int16_t top, std::int16_t below) {
    return wasm_i16x8_make(0, 0, 0, 0, 0, 0, below, top);
}
PELORIN_VECTOR_OP Integers Min16(Integers a, Integers b) { return wasm_i16x8_min(a, b); }
PELORIN_VECTOR_OP Integers Max16(Integers a, Integers b) { return wasm_i16x8_max(a, b); }
// One shuffle of the two: lane i is lane 8 - Lanes + i of before followed by now.
template <int Lanes>
PELORIN_VECTOR_OP Integers ShiftIn16(Integers now, Integers before) {
    return wasm_i16x8_shuffle(before, now, 8 - Lanes, 9 - Lanes, 10 - Lanes, 11 - Lanes, 12 - Lanes, 13 - Lanes,
                              14 - Lanes, 15 - Lanes);
}
PELORIN_VECTOR_OP Integers InterleaveLow16(Integers a, Integers b) {
    return wasm_i16x8_shuffle(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}
PELORIN_VECTOR_OP Integers InterleaveHigh16(Integers a, Integers b) {
    return wasm_i16x8_shuffle(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
PELORIN_VECTOR_OP Integers WidenLow16(Integers a) { return wasm_i32x4_extend_low_i16x8(a); }
PELORIN_VECTOR_OP Integers WidenHigh16(Integers a) { return wasm_i32x4_extend_high_i16x8(a); }
template <int Lane>
PELORIN_VECTOR_OP std::int16_t Lane16(Integers a) {
    return wasm_i16x8_extract_lane(a, Lane);
}
PELORIN_VECTOR_OP Integers MultiplyAddPairs16(Integers a, Integers b) { return wasm_i32x4_dot_i16x8(a, b); }

// ---- 32-bit lanes ----
PELORIN_VECTOR_OP Integers LoadFour32(const std::int32_t* at) { return wasm_v128_load(at); }
PELORIN_VECTOR_OP Integers Zeros() { return wasm_i32x4_splat(0); }
PELORIN_VECTOR_OP Integers Splat32(std::int32_t value) { return wasm_i32x4_splat(value); }
PELORIN_VECTOR_OP Integers Add32(Integers a, Integers b) { return wasm_i32x4_add(a, b); }
PELORIN_VECTOR_OP Integers And(Integers a, Integers b) { return wasm_v128_and(a, b); }
template <int Bits>
PELORIN_VECTOR_OP Integers ShiftLeft32(Integers a) {
    return wasm_i32x4_shl(a, Bits);
}
PELORIN_VECTOR_OP Integers Narrow32(Integers a, Integers b) { return wasm_i16x8_narrow_i32x4(a, b); }
PELORIN_VECTOR_OP std::uint32_t FirstTwo16(Integers a) {
    return static_cast<std::uint32_t>(wasm_i32x4_extract_lane(a, 0));
}

// On 32-bit integers, which WebAssembly's SIMD takes the magnitude and the
// maximum of directly; exact, as the float path of SSE2 is.
struct PeakMagnitude {
    v128_t peak = wasm_i32x4_splat(0);

    PELORIN_ALWAYS_INLINE void Take(Integers values) { peak = wasm_i32x4_max(peak, wasm_i32x4_abs(values)); }
    PELORIN_ALWAYS_INLINE std::int32_t Peak() const {
        const v128_t halves = wasm_i32x4_max(peak, wasm_i32x4_shuffle(peak, peak, 2, 3, 0, 1));
        return wasm_i32x4_extract_lane(wasm_i32x4_max(halves, wasm_i32x4_shuffle(halves, halves, 1, 0, 3, 2)), 0);
    }
};

// ---- doubles ----
PELORIN_VECTOR_OP Doubles Splat(double value) { return wasm_f64x2_splat(value); }
PELORIN_VECTOR_OP Doubles First(double value) { return wasm_f64x2_splat(value); }
PELORIN_VECTOR_OP Doubles Pair(double first, double second) { return wasm_f64x2_make(first, second); }
PELORIN_VECTOR_OP Doubles LoadAligned(const double* at) { return wasm_v128_load(at); }
PELORIN_VECTOR_OP void Store(double* at, Doubles a) { wasm_v128_store(at, a); }
PELORIN_VECTOR_OP void StoreFirst(double* at, Doubles a) { *at = wasm_f64x2_extract_lane(a, 0); }
PELORIN_VECTOR_OP void StoreSecond(double* at, Doubles a) { *at = wasm_f64x2_extract_lane(a, 1); }
PELORIN_VECTOR_OP double FirstOf(Doubles a) { return wasm_f64x2_extract_lane(a, 0); }
PELORIN_VECTOR_OP Doubles Add(Doubles a, Doubles b) { return wasm_f64x2_add(a, b); }
PELORIN_VECTOR_OP Doubles Subtract(Doubles a, Doubles b) { return wasm_f64x2_sub(a, b); }
PELORIN_VECTOR_OP Doubles Multiply(Doubles a, Doubles b) { return wasm_f64x2_mul(a, b); }
// pmax(b, a) is b < a ? a : b, which is SSE2's a > b ? a : b for every pair
// (NaN and equal zeros giving b), where WebAssembly's own max is not.
PELORIN_VECTOR_OP Doubles Max(Doubles a, Doubles b) { return wasm_f64x2_pmax(b, a); }
PELORIN_VECTOR_OP Doubles Min(Doubles a, Doubles b) { return wasm_f64x2_pmin(b, a); }
PELORIN_VECTOR_OP bool BothWithin(Doubles a, double limit) {
    return wasm_i64x2_all_true(wasm_f64x2_lt(wasm_f64x2_abs(a), wasm_f64x2_splat(limit)));
}
PELORIN_VECTOR_OP Doubles WidenLowToDoubles(Integers a) { return wasm_f64x2_convert_low_i32x4(a); }
PELORIN_VECTOR_OP Doubles WidenHighToDoubles(Integers a) {
    return wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(a, a, 2, 3, 2, 3));
}
// Saturating where SSE2 gives 0x80000000; the two agree on every value below
// 2^31 in magnitude, the only ones given.
PELORIN_VECTOR_OP Integers Truncate(Doubles a) { return wasm_i32x4_trunc_sat_f64x2_zero(a); }

#undef PELORIN_VECTOR_OP

}  // namespace pelorin::vector
