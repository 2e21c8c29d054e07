/*
 * Feeds one stream to the channel encoder and counts samples in and bytes out; the callback looks
 * up sink_ at each delivery, so SendTo must come before any frames do.
 */
#include "stream_encoding.h"

#include <utility>

#include "pelorin.h"

namespace pelorin::python {

StreamEncoding::StreamEncoding(pipeline::EncodeOptions options, unsigned jobs)
    : options_(std::move(options)),
      channel_(
          options_, "",
          [this](std::span<const std::uint8_t> frames) {
              bytesSent_ += frames.size();
              sink_(frames);
          },
          jobs) {}

std::size_t StreamEncoding::MostBytesAfter(std::size_t count, bool finishing) const {
    // Rounds up to whole blocks: 20 samples given and 10 more make 2 blocks of 28.
    const std::size_t blocks = (samples_ + count + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
    const std::size_t endFrame = finishing && options_.endFrame ? 1 : 0;
    return (blocks + endFrame) * PELORIN_FRAME_BYTES - bytesSent_;
}

void StreamEncoding::Push(std::span<const std::int16_t> samples) {
    channel_.Push(samples);
    samples_ += samples.size();
}

}  // namespace pelorin::python
