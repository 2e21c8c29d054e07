// Frames back to samples, for every stream of a frame file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_file.h"

namespace pelorin::tool {

// The samples of all the file's streams, one after another. Each stream
// starts from an empty history, as its encoder did. A bad frame or a file
// that ends inside a frame is a FileError naming path.
std::vector<std::int16_t> DecodeStreams(const FrameFile& file, const std::string& path);

}  // namespace pelorin::tool
