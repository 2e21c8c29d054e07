#include "kernels.h"

#include <initializer_list>

namespace pelorin::quality {
namespace {

constexpr Kernel kScalarKernel = {RunLanesScalar, PeaksScalar, SearchCodesScalar};
#if PELORIN_QUALITY_SSE2
constexpr Kernel kSse2Kernel = {RunLanesSse2, PeaksSse2, SearchCodesSse2};
#endif
#if PELORIN_QUALITY_AVX
constexpr Kernel kAvxKernel = {RunLanesAvx, PeaksAvx, SearchCodesAvx};
#endif

#if PELORIN_QUALITY_AVX
bool ProcessorHasAvx() {
    // Also checks that the system saves the 256-bit registers.
    return __builtin_cpu_supports("avx");
}
#endif

}  // namespace

LaneKernel KernelFor(KernelPath path) {
    switch (path) {
        case KernelPath::kScalar: return &kScalarKernel;
        case KernelPath::kSse2:
#if PELORIN_QUALITY_SSE2
            return &kSse2Kernel;
#else
            return nullptr;
#endif
        case KernelPath::kAvx:
#if PELORIN_QUALITY_AVX
            if (ProcessorHasAvx()) return &kAvxKernel;
#endif
            return nullptr;
    }
    return nullptr;
}

LaneKernel FastestKernel() {
    // Chosen once; a static local is initialised thread-safely.
    static const LaneKernel fastest = [] {
        for (KernelPath path : {KernelPath::kAvx, KernelPath::kSse2}) {
            if (LaneKernel kernel = KernelFor(path)) return kernel;
        }
        return KernelFor(KernelPath::kScalar);
    }();
    return fastest;
}

}  // namespace pelorin::quality
