// A long stream at max, encoded segment by segment on several threads
// through the library's segmented encode, its frames sent in order; and the
// cuts themselves, which every door that encodes segments asks for here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <memory>
#include <span>
#include <vector>

#include "pelorin.h"

namespace pelorin::tool {

// One segment of a stream: its first block, its blocks, and the blocks
// before it given as its lead-in.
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

class SegmentEncoding {
public:
    using FrameSink = std::function<void(std::span<const std::uint8_t>)>;

    // Up to threads segments are encoded at once, each on a thread of its
    // own; with one thread, each is encoded on the caller's thread.
    SegmentEncoding(PelorinQuality quality, WeightingMode mode, unsigned threads, FrameSink sink);
    SegmentEncoding(const SegmentEncoding&) = delete;
    SegmentEncoding& operator=(const SegmentEncoding&) = delete;
    ~SegmentEncoding();

    // samples holds leadBlocks blocks of lead-in, then one block for each
    // kind. Waits for the oldest segment while as many are in flight as
    // there are threads, so that memory stays bounded.
    void Add(std::vector<std::int16_t> samples, std::size_t leadBlocks, std::vector<BlockKind> kinds);
    // Waits for every segment still in flight and sends its frames.
    void Finish();

private:
    struct Segment;
    void SendOldest();

    PelorinQuality quality_;
    WeightingMode mode_;
    unsigned threads_;
    FrameSink sink_;
    std::deque<std::unique_ptr<Segment>> inFlight_;  // oldest first
};

}  // namespace pelorin::tool
