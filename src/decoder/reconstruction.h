// What a decoder rebuilds from one code. Every encoder that tracks the
// decoder's state calls this same function, so the two cannot drift apart by
// a single rounding.
#pragma once

#include <cstdint>

#include "format/reconstruction.h"

namespace pelorin {

// y = d - (c0 * y1 + c1 * y2), with y1 and y2 the two previous outputs before
// rounding.
inline double ReconstructSample(const CoefficientPair& c, std::int32_t step, double last, double secondLast) {
    return static_cast<double>(step) - (c.previous * last + c.beforePrevious * secondLast);
}

}  // namespace pelorin
