/*
 * Steps through a stream in fixed strides, so segments tile it without gaps and only lead-ins
 * overlap.
 */
#include "pipeline/core/segment_cuts.h"

#include <algorithm>

#include "pelorin.h"

namespace pelorin::pipeline {

std::size_t SegmentLeadBlocks(std::size_t first) {
    // Capped at first, so no lead-in reaches before block 0.
    return std::min<std::size_t>(PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS, first);
}

std::vector<SegmentCut> SegmentCuts(std::size_t blockCount) {
    std::vector<SegmentCut> cuts;
    for (std::size_t first = 0; first < blockCount; first += PELORIN_QUALITY_SEGMENT_BLOCKS) {
        // The loop's bound keeps this subtraction from wrapping; with segments of 4, 10 blocks
        // would give 4, 4, 2.
        cuts.push_back({first, std::min<std::size_t>(PELORIN_QUALITY_SEGMENT_BLOCKS, blockCount - first),
                        SegmentLeadBlocks(first)});
    }
    return cuts;
}

}  // namespace pelorin::pipeline
