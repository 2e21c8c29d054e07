// Whether this build may use SSE2 in the encoder: the baseline of every
// x86-64 processor and of the 32-bit x86 builds, which compile with SSE2
// arithmetic. Elsewhere the plain C++ paths run, with the same results.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define PELORIN_ENCODER_SSE2 1
#include <emmintrin.h>
#else
#define PELORIN_ENCODER_SSE2 0
#endif
