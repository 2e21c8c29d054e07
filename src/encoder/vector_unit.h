// The encoder's vector unit: SSE2 wherever the build presumes it
// (processor_features.h), the baseline of every x86-64 processor and of the
// 32-bit x86 builds. Elsewhere the plain C++ paths run, with the same results.
#pragma once

#include "processor_features.h"

#if PELORIN_PRESUME_SSE2
#include <emmintrin.h>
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
