// Where a long stream is cut into segments at max: the library's fixed
// segments, each with the blocks before it as its lead-in. Every door that
// encodes segments (the command's threads, the page's workers, the library's
// own test door) asks here, so that none re-derives the cuts. Standard
// library only, no threads.
#pragma once

#include <cstddef>
#include <vector>

namespace pelorin::pipeline {

// One segment of a stream: its first block, its blocks, and how many of the
// blocks before it are given as its lead-in.
struct SegmentCut {
    std::size_t first = 0;
    std::size_t blocks = 0;
    std::size_t leadBlocks = 0;
    bool operator==(const SegmentCut&) const = default;
};

// The lead-in of a segment starting at block first.
std::size_t SegmentLeadBlocks(std::size_t first);
// The segments of a stream of blockCount blocks, in order (none for no blocks).
std::vector<SegmentCut> SegmentCuts(std::size_t blockCount);

}  // namespace pelorin::pipeline
