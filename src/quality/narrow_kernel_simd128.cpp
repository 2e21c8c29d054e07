// The quick pass on WebAssembly's 128-bit SIMD: eight 16-bit lanes a vector,
// two to a predictor's shifts. It has the unsigned 32-bit minimum that SSE2
// lacks, so differences saturate to 16 bits and the error sums are held
// below 2^30, as on AVX2.
#include "kernels.h"

#if PELORIN_PRESUME_SIMD128

#include <wasm_simd128.h>

#include "narrow_kernel.h"

namespace pelorin::quality {
namespace {

struct NarrowSimd128 {
    using Vector = v128_t;
    static constexpr int kWidth = 8;
    // Differences saturate to 16 bits; a square is 2^30 at most, so sums
    // held below 2^30 take three more without wrapping 32 unsigned bits: a
    // pair of them between holds.
    static constexpr std::uint32_t kExactBelow = 32767u * 32767u;
    static constexpr int kHoldEvery = 2;

    static Vector Load(const std::int16_t* p) { return wasm_v128_load(p); }
    static void Store(std::int16_t* p, Vector v) { wasm_v128_store(p, v); }
    static Vector Splat(std::int16_t x) { return wasm_i16x8_splat(x); }
    static Vector Max(Vector a, Vector b) { return wasm_i16x8_max(a, b); }
    static Vector Min(Vector a, Vector b) { return wasm_i16x8_min(a, b); }
    static Vector Add(Vector a, Vector b) { return wasm_i16x8_add(a, b); }
    static Vector And(Vector a, Vector b) { return wasm_v128_and(a, b); }
    static Vector SubSaturated(Vector a, Vector b) { return wasm_i16x8_sub_sat(a, b); }
    static Vector AddSaturated(Vector a, Vector b) { return wasm_i16x8_add_sat(a, b); }

    // (k0 y1 + 32) >> 6 is the rounded high half of y1 * k0 * 2^9, one
    // multiply; k0 * 2^9 = 30720 fits a word, and below 2^15 the product
    // never saturates.
    static Vector OneTapTaps(const PredictionTaps& taps) { return wasm_i16x8_splat(static_cast<std::int16_t>(taps.k0 << 9)); }
    static Vector OneTapPrediction(Vector last, Vector taps) { return wasm_i16x8_q15mulr_sat(last, taps); }

    // One dot product of the history's word pairs, offset by 2^15 so that
    // the unsigned saturating narrowing keeps exactly the predictions within
    // 16 bits, and any beyond leave bits above the low 16 in beyondLow
    // (lanes 0-3) or beyondHigh (4-7).
    static Vector TwoTapTaps(const PredictionTaps& taps) { return wasm_i32x4_splat(PackHistory(taps.k0, taps.k1)); }
    static Vector TwoTapPrediction(Vector last, Vector secondLast, Vector taps, Vector& beyondLow, Vector& beyondHigh) {
        const Vector offset = wasm_i32x4_splat(32 + (32768 << 6));
        const Vector low = wasm_i32x4_shr(
            wasm_i32x4_add(wasm_i32x4_dot_i16x8(wasm_i16x8_shuffle(last, secondLast, 0, 8, 1, 9, 2, 10, 3, 11), taps),
                           offset),
            6);
        const Vector high = wasm_i32x4_shr(
            wasm_i32x4_add(wasm_i32x4_dot_i16x8(wasm_i16x8_shuffle(last, secondLast, 4, 12, 5, 13, 6, 14, 7, 15), taps),
                           offset),
            6);
        beyondLow = wasm_v128_or(beyondLow, low);
        beyondHigh = wasm_v128_or(beyondHigh, high);
        return wasm_v128_xor(wasm_u16x8_narrow_i32x4(low, high), wasm_i16x8_splat(-32768));
    }
    // A bit per group of four lanes: 0-3, 4-7.
    static std::uint32_t BeyondGroups(Vector beyondLow, Vector beyondHigh) {
        return (AnyBeyond(beyondLow) ? 1u : 0u) | (AnyBeyond(beyondHigh) ? 2u : 0u);
    }
    static bool AnyBeyond(Vector beyond) {
        return wasm_v128_any_true(wasm_v128_and(beyond, wasm_i32x4_splat(static_cast<std::int32_t>(0xFFFF0000u))));
    }

    static Vector Difference(Vector output, Vector input) { return wasm_i16x8_sub_sat(output, input); }
    // The squares of lanes 0-3 into low, 4-7 into high: each difference
    // paired with a zero word, one dot product (fewer instructions in the
    // engines than a widening multiply).
    static void AddSquares(Vector difference, Vector& low, Vector& high) {
        const Vector zero = wasm_i16x8_splat(0);
        const Vector lowWords = wasm_i16x8_shuffle(difference, zero, 0, 8, 1, 9, 2, 10, 3, 11);
        const Vector highWords = wasm_i16x8_shuffle(difference, zero, 4, 12, 5, 13, 6, 14, 7, 15);
        low = wasm_i32x4_add(low, wasm_i32x4_dot_i16x8(lowWords, lowWords));
        high = wasm_i32x4_add(high, wasm_i32x4_dot_i16x8(highWords, highWords));
    }
    // Each lane's two differences side by side, so that one dot product
    // sums both squares: 2^31 at most, which wraps the signed sum to the
    // same 32 bits as the unsigned one.
    static void AddSquarePairs(Vector earlier, Vector later, Vector& low, Vector& high) {
        const Vector lowWords = wasm_i16x8_shuffle(earlier, later, 0, 8, 1, 9, 2, 10, 3, 11);
        const Vector highWords = wasm_i16x8_shuffle(earlier, later, 4, 12, 5, 13, 6, 14, 7, 15);
        low = wasm_i32x4_add(low, wasm_i32x4_dot_i16x8(lowWords, lowWords));
        high = wasm_i32x4_add(high, wasm_i32x4_dot_i16x8(highWords, highWords));
    }
    static void Hold(Vector& errors) { errors = wasm_u32x4_min(errors, wasm_i32x4_splat((1 << 30) - 1)); }
    static void StoreErrors(std::uint32_t* errors, Vector low, Vector high) {
        wasm_v128_store(errors, low);
        wasm_v128_store(errors + 4, high);
    }
};

}  // namespace

void RunNarrowSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory,
                      NarrowLanes& lanes) {
    narrow::RunNarrow<NarrowSimd128>(samples, startHistory, lanes);
}

}  // namespace pelorin::quality

#endif
