// The lane kernel on SSE2, two lanes a vector: the baseline of every x86-64
// processor and of the 32-bit x86 builds, which compile with SSE2 arithmetic.
#include "kernels.h"

#if PELORIN_QUALITY_SSE2

#include <emmintrin.h>

#include "lane_kernel.h"

namespace pelorin::quality {
namespace {

struct Sse2 {
    using Vector = __m128d;
    static constexpr int kWidth = 2;
    static constexpr int kBatchVectors = 8;
    static Vector Load(const double* p) { return _mm_load_pd(p); }
    static Vector LoadUnaligned(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, Vector v) { _mm_store_pd(p, v); }
    static Vector Broadcast(double x) { return _mm_set1_pd(x); }
    static Vector Add(Vector a, Vector b) { return _mm_add_pd(a, b); }
    static Vector Sub(Vector a, Vector b) { return _mm_sub_pd(a, b); }
    static Vector Mul(Vector a, Vector b) { return _mm_mul_pd(a, b); }
    static Vector Min(Vector a, Vector b) { return _mm_min_pd(a, b); }
    static Vector Max(Vector a, Vector b) { return _mm_max_pd(a, b); }
    static Vector And(Vector a, Vector b) { return _mm_and_pd(a, b); }
    static Vector AndNot(Vector a, Vector b) { return _mm_andnot_pd(a, b); }
    static Vector Or(Vector a, Vector b) { return _mm_or_pd(a, b); }
    // Decoded samples lie within 16 bits, so the trip through 32-bit integers
    // is exact.
    static Vector Truncate(Vector a) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(a)); }
    // The bias is exact for the clipped codes, -8 to 7.
    static Vector Round(Vector a) {
        const Vector bias = _mm_set1_pd(kRoundingBias);
        return _mm_sub_pd(_mm_add_pd(a, bias), bias);
    }
    static Vector Floor(Vector a) {
        const Vector truncated = Truncate(a);
        return _mm_sub_pd(truncated, _mm_and_pd(_mm_cmplt_pd(a, truncated), _mm_set1_pd(1.0)));
    }
    static double Lesser(double a, double b) { return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b))); }
    static double Greater(double a, double b) { return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b))); }
    static Vector Less(Vector a, Vector b) { return _mm_cmplt_pd(a, b); }
    static Vector Equal(Vector a, Vector b) { return _mm_cmpeq_pd(a, b); }
    static Vector AndMask(Vector a, Vector b) { return _mm_and_pd(a, b); }
    static bool Any(Vector mask) { return _mm_movemask_pd(mask) != 0; }
};

}  // namespace

extern const Kernel kSse2Kernel = {kernel::RunGroups<Sse2>, kernel::Peaks<Sse2>, kernel::SearchCodes<Sse2>};

}  // namespace pelorin::quality

#endif
