// The lane kernel on AVX2. This file alone is compiled for AVX2; it is
// called only where the processor has it (kernels.cpp). It includes no header
// that defines functions outside its anonymous namespace, so no AVX2 code can
// stand in for a baseline function at link time.
#include "kernels.h"

#if PELORIN_QUALITY_AVX2

#include <immintrin.h>

#include "lane_kernel.h"

namespace pelorin::quality {
namespace {

struct Avx {
    using Vector = __m256d;
    static constexpr int kWidth = 4;
    static constexpr int kBatchVectors = 8;
    static Vector Load(const double* p) { return _mm256_load_pd(p); }
    static Vector LoadUnaligned(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, Vector v) { _mm256_store_pd(p, v); }
    static Vector Broadcast(double x) { return _mm256_set1_pd(x); }
    static Vector Add(Vector a, Vector b) { return _mm256_add_pd(a, b); }
    static Vector Sub(Vector a, Vector b) { return _mm256_sub_pd(a, b); }
    static Vector Mul(Vector a, Vector b) { return _mm256_mul_pd(a, b); }
    static Vector Min(Vector a, Vector b) { return _mm256_min_pd(a, b); }
    static Vector Max(Vector a, Vector b) { return _mm256_max_pd(a, b); }
    static Vector And(Vector a, Vector b) { return _mm256_and_pd(a, b); }
    static Vector AndNot(Vector a, Vector b) { return _mm256_andnot_pd(a, b); }
    static Vector Or(Vector a, Vector b) { return _mm256_or_pd(a, b); }
    static Vector Truncate(Vector a) { return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    // The same code as the bias the other kernels add and remove, in the
    // default rounding mode, and shorter on the recurrence's critical path.
    // A target just below zero rounds to -0.0 here and to +0.0 there: equal
    // values, and no later operation of encoder or decoder tells them apart.
    static Vector Round(Vector a) { return _mm256_round_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static Vector Floor(Vector a) { return _mm256_round_pd(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
    static double Lesser(double a, double b) { return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b))); }
    static double Greater(double a, double b) { return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b))); }
    static Vector Less(Vector a, Vector b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static Vector Equal(Vector a, Vector b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static Vector AndMask(Vector a, Vector b) { return _mm256_and_pd(a, b); }
    static bool Any(Vector mask) { return _mm256_movemask_pd(mask) != 0; }
};

}  // namespace

extern const Kernel kAvx2Kernel = {kernel::RunGroups<Avx>, kernel::Peaks<Avx>, kernel::SearchCodes<Avx>};

}  // namespace pelorin::quality

#endif
