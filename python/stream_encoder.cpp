#include "stream_encoder.h"

#include <utility>

namespace pelorin::python {
namespace {

tool::EncodeOptions OptionsOf(PelorinQuality quality, WeightingMode mode, const BlockKindMap& kinds, bool endFrame) {
    tool::EncodeOptions options;
    options.quality = quality;
    options.mode = mode;
    options.endFrame = endFrame;
    for (const auto& [block, kind] : kinds.Named()) options.kinds.push_back({block, kind});
    return options;
}

}  // namespace

// The kinds were checked by the package, and the channel is named by no
// path: the pipeline's messages about marks never reach Python.
StreamEncoder::StreamEncoder(PelorinQuality quality, WeightingMode mode, const BlockKindMap& kinds, bool endFrame)
    : options_(OptionsOf(quality, mode, kinds, endFrame)),
      channel_(options_, "", [this](std::span<const std::uint8_t> some) {
          frames_.insert(frames_.end(), some.begin(), some.end());
      }) {}

void StreamEncoder::Encode(std::span<const std::int16_t> samples) {
    channel_.Push(samples);
    samples_ += samples.size();
}

void StreamEncoder::Finish() { channel_.Finish(); }

}  // namespace pelorin::python
