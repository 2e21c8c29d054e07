// Frames back to samples, for every stream of a frame file, a chunk at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pipeline/core/frame_file.h"

namespace pelorin::pipeline {

using SampleSink = std::function<void(std::span<const std::int16_t>)>;

// The samples of all the reader's streams, one after another, pulled a
// chunk at a time. Each stream starts from an empty history, as its encoder
// did. A bad frame or a file that ends inside a frame is a FileError naming
// the reader's file.
class StreamDecoder {
public:
    explicit StreamDecoder(FrameReader& frames);
    // The next samples, empty at the end; valid until the next call.
    std::span<const std::int16_t> Next();

private:
    FrameReader& frames_;
    PelorinDecoder decoder_;
    std::vector<std::int16_t> samples_;
};

// The same, handed to sink as they are decoded.
void DecodeStreams(FrameReader& frames, const SampleSink& sink);

// A stream cut to the true length a manifest gives (the padding of the last
// block dropped), still decoded to its end so that every frame is checked.
// With no length, the stream whole.
class TrimmedStream {
public:
    TrimmedStream(FrameReader& frames, std::optional<std::uint64_t> length);
    std::span<const std::int16_t> Next();
    // Samples the frames held, counted so far (all of them at the end).
    std::uint64_t Decoded() const { return decoded_; }

private:
    StreamDecoder decoder_;
    std::optional<std::uint64_t> length_;
    std::uint64_t decoded_ = 0;
};

}  // namespace pelorin::pipeline
