#include "kernels.h"

#include <atomic>
#include <initializer_list>

namespace pelorin::quality {
namespace {

// Set once, by whichever thread asks first; every thread would pick the same
// kernel, so a race only repeats the choice. A namespace-scope atomic is
// initialised at compile time, so the choice needs no guarded static, and a
// C program links the static library without the C++ runtime's guards.
std::atomic<LaneKernel> chosenKernel{nullptr};

}  // namespace

LaneKernel KernelFor(KernelPath path) {
    switch (path) {
        case KernelPath::kPlain: return &kPlainKernel;
        case KernelPath::kSse2:
#if PELORIN_PRESUME_SSE2
            return &kSse2Kernel;
#else
            return nullptr;
#endif
        case KernelPath::kAvx2:
#if PELORIN_MAY_HAVE_AVX2
            if (ProcessorHasAvx2()) return &kAvx2Kernel;
#endif
            return nullptr;
        case KernelPath::kSimd128:
#if PELORIN_PRESUME_SIMD128
            return &kSimd128Kernel;
#else
            return nullptr;
#endif
    }
    return nullptr;
}

LaneKernel FastestKernel() {
    LaneKernel kernel = chosenKernel.load(std::memory_order_acquire);
    if (kernel != nullptr) return kernel;
    kernel = &kPlainKernel;
    for (KernelPath path : {KernelPath::kAvx2, KernelPath::kSse2, KernelPath::kSimd128}) {
        if (LaneKernel faster = KernelFor(path)) {
            kernel = faster;
            break;
        }
    }
    chosenKernel.store(kernel, std::memory_order_release);
    return kernel;
}

}  // namespace pelorin::quality
