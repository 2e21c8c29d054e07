// What `encode` plans for one input before anything is opened: the frame
// file of each stream it makes, or why it cannot run. The plan
// (encode_plan.h) makes them, the workers (batch_workers.h) run them.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace pelorin::tool {

// A stream to write: the channel it takes (from 1; 0 for the command's own
// choice) and the frame file it goes to.
struct StreamTarget {
    int channel = 0;
    std::string output;
};

struct EncodeJob {
    std::string input;
    std::vector<StreamTarget> streams;
    std::string refusal;  // why the job cannot run, found before any file is opened
    // The file's own settings, from a batch file; null for the command's.
    const EncodeCommand* settings = nullptr;
};

// Whether a frame file gets NAME.frames.json beside it: not with
// --no-manifest or a batch manifest, nor for standard output, nor for a
// device or FIFO named as the output, beside which a file would be litter.
bool WritesBesideManifest(const EncodeCommand& command, const std::string& output);

// Whether output names something that exists and is not a regular file (a
// device or a FIFO, or a link to one): frames go there as to a stream.
bool IsSpecialOutput(const std::string& output);

}  // namespace pelorin::tool
