// A long stream at max, encoded segment by segment on several threads
// through the library's segmented encode, its frames sent in order.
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
#include "pipeline/core/segment_cuts.h"

namespace pelorin::pipeline {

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

}  // namespace pelorin::pipeline
