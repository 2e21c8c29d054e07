// The lane kernel on WebAssembly's 128-bit SIMD, four 32-bit lanes a vector:
// the page's kernel. Unlike SSE2 it has 32-bit minimum and maximum, so the
// clamps stay in 32 bits, and a widening multiply of lanes 0-1 and of 2-3, so
// a group's 64-bit errors are held as its two halves (the body's "even" is
// lanes 0 and 1, its "odd" lanes 2 and 3: only this policy reads them).
// Every operation is one of SIMD128's deterministic ones, so every engine
// gives the same values.
#include "kernels.h"

#if PELORIN_PRESUME_SIMD128

#include <wasm_simd128.h>

#include "code_search_simd128.h"
#include "lane_kernel.h"

namespace pelorin::quality {
namespace {

struct Simd128 {
    using Vector = v128_t;
    static constexpr int kWidth = 4;
    static constexpr std::size_t kBatchVectors = 8;
    struct Constants {
        Vector taps;
        Vector lowest;
        Vector highest;
        Vector mask;
    };
    static Constants MakeConstants(Vector taps, Vector lowest, Vector highest, Vector mask) {
        return {taps, lowest, highest, mask};
    }
    static Vector Load(const std::int32_t* p) { return wasm_v128_load(p); }
    static void Store(std::int32_t* p, Vector v) { wasm_v128_store(p, v); }
    static Vector LoadGroups(const std::int32_t* array, const int* at) { return Load(array + at[0]); }
    static void StoreGroups(std::int32_t* array, const int* at, Vector v) { Store(array + at[0], v); }
    static void LoadErrors(const std::int64_t* array, const int* at, Vector& low, Vector& high) {
        low = wasm_v128_load(array + at[0]);
        high = wasm_v128_load(array + at[0] + 2);
    }
    static void StoreErrors(std::int64_t* array, const int* at, Vector low, Vector high) {
        wasm_v128_store(array + at[0], low);
        wasm_v128_store(array + at[0] + 2, high);
    }
    static Vector LoadUnaligned(const std::int32_t* p) { return wasm_v128_load(p); }
    static Vector Broadcast(std::int32_t x) { return wasm_i32x4_splat(x); }
    // Lanes table[index[0]] to table[index[3]], loaded one at a time.
    static Vector Selected(const std::int32_t* table, const int* index) {
        return wasm_i32x4_make(table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
    }
    static Vector Add(Vector a, Vector b) { return wasm_i32x4_add(a, b); }
    static Vector Sub(Vector a, Vector b) { return wasm_i32x4_sub(a, b); }
    // One dot product of word pairs: k0 * y1 + k1 * y2 (the taps are small,
    // so no pair's sum wraps), then the decoder's rounding shift.
    static Vector Prediction(Vector history, const Constants& c) {
        return wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_dot_i16x8(history, c.taps), wasm_i32x4_splat(32)), 6);
    }
    static Vector RoundedStep(Vector target, const Constants& c) {
        return wasm_v128_and(wasm_i32x4_min(wasm_i32x4_max(target, c.lowest), c.highest), c.mask);
    }
    static Vector Decoded(Vector sum) {
        return wasm_i32x4_min(wasm_i32x4_max(sum, wasm_i32x4_splat(-32768)), wasm_i32x4_splat(32767));
    }
    // A sum clamped to 16 bits as words 0 to 3, by the saturating narrowing;
    // the last output of a history the same way; and a history from the
    // words of the new output and the last.
    static Vector Packed(Vector sum) { return wasm_i16x8_narrow_i32x4(sum, sum); }
    static Vector PackedLast(Vector history) { return Packed(wasm_i32x4_shr(wasm_i32x4_shl(history, 16), 16)); }
    static Vector Interleaved(Vector packed, Vector packedLast) {
        return wasm_i16x8_shuffle(packed, packedLast, 0, 8, 1, 9, 2, 10, 3, 11);
    }
    static Vector NextHistory(Vector history, Vector decoded) {
        return wasm_v128_or(wasm_i32x4_shl(history, 16), wasm_v128_and(decoded, wasm_i32x4_splat(0xFFFF)));
    }
    // The signed widening multiply squares lanes 0 and 1, then 2 and 3, into
    // 64 bits.
    static void AddSquare(Vector difference, Vector& low, Vector& high) {
        low = wasm_i64x2_add(low, wasm_i64x2_extmul_low_i32x4(difference, difference));
        high = wasm_i64x2_add(high, wasm_i64x2_extmul_high_i32x4(difference, difference));
    }
    // A lane is beyond its limit where limit - error is negative; the group
    // is lost where all four are.
    static int LostGroups(Vector errorLow, Vector errorHigh, Vector limitLow, Vector limitHigh) {
        const Vector beyond = wasm_v128_and(wasm_i64x2_sub(limitLow, errorLow), wasm_i64x2_sub(limitHigh, errorHigh));
        return wasm_i64x2_bitmask(beyond) == 3 ? 1 : 0;
    }
    static Vector Magnitude(Vector v) { return wasm_i32x4_abs(v); }
    static Vector Larger(Vector a, Vector b) { return wasm_i32x4_max(a, b); }
    // The code search's keys are whole numbers or infinity, never a NaN.
    static double Lesser(double a, double b) { return b < a ? b : a; }
    static double Greater(double a, double b) { return a < b ? b : a; }
};

}  // namespace

// The search on keys held as doubles, the generic body's, settles a block
// whose narrow keys cannot hold its paths (code_search_simd128.cpp).
void SearchCodesWideSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart& start,
                            CodePaths& out) {
    kernel::SearchCodes<Simd128>(samples, start.last, start.secondLast, start.request.predictor, start.request.shift,
                                 start.request.bound, out);
}

extern const Kernel kSimd128Kernel = {kernel::RunGroups<Simd128>, kernel::Peaks<Simd128>, SearchCodesSimd128,
                                        SearchCodePairSimd128, SearchCodeBatchSimd128, RunNarrowSimd128};

}  // namespace pelorin::quality

#endif
