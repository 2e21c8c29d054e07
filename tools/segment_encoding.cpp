#include "segment_encoding.h"

#include <chrono>

namespace pelorin::tool {

struct SegmentEncoding::Segment {
    std::vector<std::int16_t> samples;
    std::size_t leadBlocks = 0;
    std::vector<BlockKind> kinds;
    std::vector<std::uint8_t> frames;
    std::future<void> encoded;  // declared last, so destroyed first: it waits before the buffers go
};

SegmentEncoding::SegmentEncoding(PelorinQuality quality, WeightingMode mode, unsigned threads, FrameSink sink)
    : quality_(quality), mode_(mode), threads_(threads == 0 ? 1 : threads), sink_(std::move(sink)) {}

// Segments still running (after an error) finish before their buffers go.
SegmentEncoding::~SegmentEncoding() = default;

void SegmentEncoding::Add(std::vector<std::int16_t> samples, std::size_t leadBlocks, std::vector<BlockKind> kinds) {
    while (inFlight_.size() >= threads_) SendOldest();
    auto segment = std::make_unique<Segment>();
    segment->samples = std::move(samples);
    segment->leadBlocks = leadBlocks;
    segment->kinds = std::move(kinds);
    segment->frames.resize(segment->kinds.size() * PELORIN_FRAME_BYTES);
    Segment* job = segment.get();
    // One thread: deferred, so the segment is encoded where its frames are
    // wanted and the command runs on the one thread it was given.
    const auto policy = threads_ > 1 ? std::launch::async : std::launch::deferred;
    job->encoded = std::async(policy, [job, quality = quality_, mode = mode_] {
        PelorinQualityEncodeSegment(quality, mode, job->samples.data() + job->leadBlocks * PELORIN_BLOCK_SAMPLES,
                                    job->leadBlocks, job->kinds.size(), job->kinds.data(), job->frames.data());
    });
    inFlight_.push_back(std::move(segment));
    // Frames go out as soon as the segments before them are done.
    while (!inFlight_.empty() &&
           inFlight_.front()->encoded.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        SendOldest();
    }
}

void SegmentEncoding::Finish() {
    while (!inFlight_.empty()) SendOldest();
}

void SegmentEncoding::SendOldest() {
    std::unique_ptr<Segment> oldest = std::move(inFlight_.front());
    inFlight_.pop_front();
    oldest->encoded.get();
    sink_(oldest->frames);
}

}  // namespace pelorin::tool
