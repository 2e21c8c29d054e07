// The words for what the decoder says about a frame. Every message of the
// command and of the frame summary that names a decoder status takes its
// words from the library's PelorinDecodeStatusText, through here, so that
// they read the same everywhere.
#pragma once

#include <cstdint>
#include <string>

#include "format/frame_layout.h"
#include "pelorin.h"

namespace pelorin::pipeline {

// Why the decoder refused a frame: the status text and the value that broke
// it, as in "predictor index above 4 (it is 7)".
std::string BadFrameText(PelorinDecodeStatus status, const pelorin::FrameHeader& header);

}  // namespace pelorin::pipeline
