// The encoder's vector unit: SSE2 wherever the build presumes it
// (processor_features.h), the baseline of every x86-64 processor and of the
// 32-bit x86 builds, and WebAssembly's 128-bit SIMD in a build for it.
// Elsewhere the plain C++ paths run, with the same results.
//
// The encoder's vector code (analysis_stages.h, feedback_chain.h) is written
// once against the operations below, each exactly one instruction set's
// operation (vector_unit_sse2.h, vector_unit_simd128.h), lane for lane the
// same results on both.
#pragma once

#include "processor_features.h"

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

#if PELORIN_PRESUME_SSE2
#include "vector_unit_sse2.h"
#define PELORIN_HAS_VECTOR_UNIT 1
#elif PELORIN_PRESUME_SIMD128
#include "vector_unit_simd128.h"
#define PELORIN_HAS_VECTOR_UNIT 1
#else
#define PELORIN_HAS_VECTOR_UNIT 0
#endif
