// One channel encoded in chunks of any length, through the pipeline's
// ChannelEncoder: the command's own encode-one-stream, so that a chunked
// Encoder, a one-shot encode and `pelorin encode` compose the library's calls
// in one place. This adds what Python needs around it: the kinds as the
// package's map, the frames gathered per call, the blocks begun. Plain C++,
// so that it runs with the GIL released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "encode_options.h"
#include "pelorin.h"
#include "pipeline/encode_channel.h"

namespace pelorin::python {

class StreamEncoder {
public:
    StreamEncoder(PelorinQuality quality, WeightingMode mode, const BlockKindMap& kinds, bool endFrame);
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // Gives the samples to the encoder, which decides frames as it can
    // (the newest block, and at max up to one segment, wait for more).
    void Encode(std::span<const std::int16_t> samples);
    // The rest: the last block zero-padded, the held-back frames, the end frame.
    void Finish();
    // The frames decided since the last call.
    std::vector<std::uint8_t> TakeFrames() { return std::exchange(frames_, {}); }

    std::size_t BlocksStarted() const { return (samples_ + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES; }

private:
    tool::EncodeOptions options_;  // before channel_, which keeps a reference to it
    std::vector<std::uint8_t> frames_;
    tool::ChannelEncoder channel_;
    std::size_t samples_ = 0;
};

}  // namespace pelorin::python
