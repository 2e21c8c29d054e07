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

// Inner steps that loops spell out many times over: always inlined, since a
// call would spill the vector registers that carry the feedback chain; and
// their rare branches, kept out of line.
#if defined(__GNUC__) || defined(__clang__)
#define PELORIN_ALWAYS_INLINE inline __attribute__((always_inline))
#define PELORIN_OUT_OF_LINE __attribute__((noinline, cold))
#elif defined(_MSC_VER)
#define PELORIN_ALWAYS_INLINE __forceinline
#define PELORIN_OUT_OF_LINE __declspec(noinline)
#else
#define PELORIN_ALWAYS_INLINE inline
#define PELORIN_OUT_OF_LINE
#endif
