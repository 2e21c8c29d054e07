// The max setting's code search on AVX2, with the choice of the best paths
// made in vector registers. Declarations only: the definitions are compiled
// for AVX2 in code_search_avx2.cpp, and called only where the processor has
// it (through the AVX2 kernel's table).
#pragma once

#include <cstdint>

#include "candidate_lanes.h"

namespace pelorin::quality {

// Kernel::searchCodes, searchCodePair and searchCodeBatch, giving exactly the paths of
// the plain kernel's search.
void SearchCodesAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                     int predictor, int shift, const CostBound& bound, CodePaths& paths);
void SearchCodePairAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                        const CodeSearchRequest requests[2], CodePaths* paths[2]);
void SearchCodeBatchAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart* starts, int count,
                         CodePaths* const* paths);

}  // namespace pelorin::quality
