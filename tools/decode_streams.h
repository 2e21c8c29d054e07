// Frames back to samples, for every stream of a frame file, a chunk at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "frame_file.h"

namespace pelorin::tool {

using SampleSink = std::function<void(std::span<const std::int16_t>)>;

// The samples of all the reader's streams, one after another, handed to
// sink as they are decoded. Each stream starts from an empty history, as
// its encoder did. A bad frame or a file that ends inside a frame is a
// FileError naming the reader's file.
void DecodeStreams(FrameReader& frames, const SampleSink& sink);

}  // namespace pelorin::tool
