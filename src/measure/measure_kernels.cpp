#include "measure/measure_kernels.h"

#include <atomic>
#include <initializer_list>

namespace pelorin::measure {
namespace {

// Set once, by whichever thread asks first; every thread would pick the
// same kernel, so a race only repeats the choice.
std::atomic<const MeasureKernel*> chosenKernel{nullptr};

}  // namespace

const MeasureKernel* MeasureKernelFor(MeasurePath path) {
    switch (path) {
        case MeasurePath::kPlain: return &kPlainMeasureKernel;
        case MeasurePath::kSse2:
#if PELORIN_PRESUME_SSE2
            return &kSse2MeasureKernel;
#else
            return nullptr;
#endif
    }
    return nullptr;
}

const MeasureKernel& FastestMeasureKernel() {
    const MeasureKernel* kernel = chosenKernel.load(std::memory_order_acquire);
    if (kernel != nullptr) return *kernel;
    kernel = &kPlainMeasureKernel;
    for (const MeasurePath path : {MeasurePath::kSse2}) {
        if (const MeasureKernel* faster = MeasureKernelFor(path)) {
            kernel = faster;
            break;
        }
    }
    chosenKernel.store(kernel, std::memory_order_release);
    return *kernel;
}

}  // namespace pelorin::measure
