// The square root the noise shaping's fit takes: correctly rounded, as + - *
// and / are, so it decides frames alike everywhere. Where the build presumes
// SSE2 it is the instruction itself, at every optimisation level: an
// unoptimised build would otherwise call libm's sqrt (whatever
// -fno-math-errno says), and a C host that links the static library links
// no libm.
#pragma once

#include <cmath>

#include "processor_features.h"

#if PELORIN_PRESUME_SSE2
#include <emmintrin.h>
#endif

namespace pelorin::quality {

inline double SquareRoot(double x) {
#if PELORIN_PRESUME_SSE2
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
#else
    return std::sqrt(x);
#endif
}

}  // namespace pelorin::quality
