// The measure's vector kernels, declared for the choice between them and
// for the files that define them (processor_features.h says which a build
// has). An AVX2 kernel of sixteen chains was tried and ran slower than SSE2's
// eight: taking each sample out of its lane crowds the port the chain's
// packs and unpacks need (bench/measure_bench.cpp).
#pragma once

#include "measure/measure_kernel.h"
#include "processor_features.h"

namespace pelorin::measure {

#if PELORIN_PRESUME_SSE2
extern const MeasureKernel kSse2MeasureKernel;
#endif

}  // namespace pelorin::measure
