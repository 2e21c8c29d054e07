// `decode --join-channels`: several frame files as the channels of one
// sound file, decoded side by side a chunk at a time.
#pragma once

#include "cli/command_line.h"
#include "pipeline/core/manifest.h"

namespace pelorin::tool {

// The channels go in the order of the manifests' channel numbers when every
// input has a manifest that gives a distinct one, else in the order given.
// All must have one rate (--rate decides when given). A channel shorter than
// the longest ends in silence, with a warning. Any failure fails the one
// output, naming the input at fault.
void DecodeJoined(const DecodeCommand& command, const pipeline::BatchManifest* batch);

}  // namespace pelorin::tool
