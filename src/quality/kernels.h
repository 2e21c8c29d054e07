// The kernels and the choice between them. Declarations only: the AVX2 file
// includes this header (see candidate_lanes.h).
#pragma once

#include "candidate_lanes.h"

// Which kernels this build has (processor_features.h). The AVX2 kernel is
// left out on 64-bit Windows, where GCC cannot promise the 32-byte stack
// alignment AVX spills need (src/CMakeLists.txt).
#include "processor_features.h"

namespace pelorin::quality {

// One table per instruction set, each defined in its own file.
// Plain C++, one lane at a time, through the decoder's own reconstruction.
extern const Kernel kPlainKernel;
#if PELORIN_PRESUME_SSE2
extern const Kernel kSse2Kernel;
// The quick pass of high on SSE2 (narrow_kernel_sse2.cpp).
void RunNarrowSse2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory, NarrowLanes& lanes);
#endif
#if PELORIN_MAY_HAVE_AVX2
extern const Kernel kAvx2Kernel;
// The quick pass of high (narrow_kernel_avx2.cpp).
void RunNarrowAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory, NarrowLanes& lanes);
#endif

#if PELORIN_PRESUME_SIMD128
// WebAssembly's 128-bit SIMD: the lanes (kernel_simd128.cpp), the code
// search (code_search_simd128.cpp) and the quick pass (narrow_kernel_simd128.cpp).
extern const Kernel kSimd128Kernel;
void RunNarrowSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory,
                      NarrowLanes& lanes);
#endif

enum class KernelPath { kPlain, kSse2, kAvx2, kSimd128 };
// Every path, for the tests and benchmarks that run each one the build has.
inline constexpr KernelPath kEveryKernelPath[] = {KernelPath::kPlain, KernelPath::kSse2, KernelPath::kAvx2,
                                                  KernelPath::kSimd128};

// The kernel for a path, or nullptr where this build or this processor lacks
// it. Tests and benchmarks use this to run every path.
LaneKernel KernelFor(KernelPath path);

// The fastest kernel this processor runs, chosen on the first call.
LaneKernel FastestKernel();

}  // namespace pelorin::quality
