#include "pipeline/core/segment_encoding.h"

#include <atomic>

namespace pelorin::pipeline {

struct SegmentEncoding::Segment {
    std::vector<std::int16_t> samples;
    std::size_t leadBlocks = 0;
    std::vector<BlockKind> kinds;
    std::vector<std::uint8_t> frames;
    std::atomic<bool> encoded{false};
    // A plain thread rather than a jthread, which the page's C++ library
    // lacks: joined here, before the buffers it writes go.
    std::thread worker;
    ~Segment() {
        if (worker.joinable()) worker.join();
    }

    void Encode(PelorinQuality quality, WeightingMode mode) {
        PelorinQualityEncodeSegment(quality, mode, samples.data() + leadBlocks * PELORIN_BLOCK_SAMPLES, leadBlocks,
                                    kinds.size(), kinds.data(), frames.data());
        encoded.store(true, std::memory_order_release);
    }
};

SegmentEncoding::SegmentEncoding(PelorinQuality quality, WeightingMode mode, unsigned threads, FrameSink sink)
    : quality_(quality), mode_(mode), threads_(threads == 0 ? 1 : threads), sink_(std::move(sink)) {}

// Segments still running (after an error) finish before their buffers go.
SegmentEncoding::~SegmentEncoding() = default;

void SegmentEncoding::Add(std::vector<std::int16_t> samples, std::size_t leadBlocks, std::vector<BlockKind> kinds) {
    auto segment = std::make_unique<Segment>();
    segment->samples = std::move(samples);
    segment->leadBlocks = leadBlocks;
    segment->kinds = std::move(kinds);
    segment->frames.resize(segment->kinds.size() * PELORIN_FRAME_BYTES);
    if (threads_ == 1) {
        segment->Encode(quality_, mode_);
        sink_(segment->frames);
        return;
    }
    while (inFlight_.size() >= threads_) SendOldest();
    Segment* job = segment.get();
    job->worker = std::thread([job, quality = quality_, mode = mode_] { job->Encode(quality, mode); });
    inFlight_.push_back(std::move(segment));
    // Frames go out as soon as the segments before them are done.
    while (!inFlight_.empty() && inFlight_.front()->encoded.load(std::memory_order_acquire)) SendOldest();
}

void SegmentEncoding::Finish() {
    while (!inFlight_.empty()) SendOldest();
}

void SegmentEncoding::SendOldest() {
    std::unique_ptr<Segment> oldest = std::move(inFlight_.front());
    inFlight_.pop_front();
    oldest->worker.join();
    sink_(oldest->frames);
}

}  // namespace pelorin::pipeline
