// The max setting's code search on WebAssembly's 128-bit SIMD, with the
// choice of the best paths made in vector registers. Declarations only: the
// definitions are compiled where PELORIN_PRESUME_SIMD128 (processor_features.h)
// and reached through the SIMD128 kernel's table.
#pragma once

#include <cstdint>

#include "candidate_lanes.h"

namespace pelorin::quality {

// Kernel::searchCodes, searchCodePair and searchCodeBatch, giving exactly the
// paths of the plain kernel's search.
void SearchCodesSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last,
                        std::int32_t secondLast, int predictor, int shift, const CostBound& bound, CodePaths& paths);
void SearchCodePairSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last,
                           std::int32_t secondLast, const CodeSearchRequest requests[2], CodePaths* paths[2]);
void SearchCodeBatchSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart* starts,
                            int count, CodePaths* const* paths);

// One search on keys held as doubles, exact for any block: the lane
// kernel's generic search (kernel_simd128.cpp), for a block whose 32-bit
// keys cannot hold its paths.
void SearchCodesWideSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart& start,
                            CodePaths& paths);

}  // namespace pelorin::quality
