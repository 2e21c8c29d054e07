// The kernels and the choice between them. Declarations only: the AVX2 file
// includes this header (see candidate_lanes.h).
#pragma once

#include "candidate_lanes.h"

// Which kernels this build has. The AVX2 kernel needs a compiler that can
// build one file for AVX2 and ask the processor at run time; it is left out on
// 64-bit Windows, where GCC cannot promise the 32-byte stack alignment AVX
// spills need (src/CMakeLists.txt).
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define PELORIN_QUALITY_SSE2 1
#else
#define PELORIN_QUALITY_SSE2 0
#endif
#if defined(PELORIN_QUALITY_HAVE_AVX2)
#define PELORIN_QUALITY_AVX2 1
#else
#define PELORIN_QUALITY_AVX2 0
#endif

namespace pelorin::quality {

// One table per instruction set, each defined in its own file.
// Plain C++, one lane at a time, through the decoder's own reconstruction.
extern const Kernel kScalarKernel;
#if PELORIN_QUALITY_SSE2
extern const Kernel kSse2Kernel;
// The quick pass of high on SSE2 (narrow_kernel_sse2.cpp).
void RunNarrowSse2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory, NarrowLanes& lanes);
#endif
#if PELORIN_QUALITY_AVX2
extern const Kernel kAvx2Kernel;
// The quick pass of high (narrow_kernel_avx2.cpp).
void RunNarrowAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory, NarrowLanes& lanes);
#endif

enum class KernelPath { kScalar, kSse2, kAvx2 };

// The kernel for a path, or nullptr where this build or this processor lacks
// it. Tests and benchmarks use this to run every path.
LaneKernel KernelFor(KernelPath path);

// The fastest kernel this processor runs, chosen on the first call.
LaneKernel FastestKernel();

}  // namespace pelorin::quality
