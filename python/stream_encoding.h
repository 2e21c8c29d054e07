// One stream through the pipeline's ChannelEncoder (the command's own
// encode-one-stream), under encode, Encoder and write alike. Its frames go
// wherever the call that feeds it says, so that each call can write them
// straight into what it returns, and the stream knows how many frames the
// next call can give at most, which is how large that must be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "pipeline/core/encode_channel.h"

namespace pelorin::python {

class StreamEncoding {
public:
    using FrameSink = std::function<void(std::span<const std::uint8_t>)>;

    // jobs: threads for the segments of a long stream at max, as the
    // command's -j; the frames are the same for any number.
    StreamEncoding(pipeline::EncodeOptions options, unsigned jobs);
    StreamEncoding(const StreamEncoding&) = delete;
    StreamEncoding& operator=(const StreamEncoding&) = delete;

    // Where the frames go from now on.
    void SendTo(FrameSink sink) { sink_ = std::move(sink); }
    // The most bytes of frames that giving count more samples, and then
    // finishing when finishing is set, can send: every block not yet sent
    // (the last one padded) and the end frame.
    std::size_t MostBytesAfter(std::size_t count, bool finishing) const;

    // Neither needs the GIL.
    void Push(std::span<const std::int16_t> samples);
    void Finish() { channel_.Finish(); }

    std::size_t SamplesGiven() const { return samples_; }

private:
    pipeline::EncodeOptions options_;  // before channel_, which keeps a reference to it
    FrameSink sink_;
    std::size_t bytesSent_ = 0;
    pipeline::ChannelEncoder channel_;
    std::size_t samples_ = 0;
};

}  // namespace pelorin::python
