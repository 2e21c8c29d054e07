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
    // A device or a FIFO (or a link to one) when the run was planned, which
    // gets no manifest beside it.
    bool special = false;
};

struct EncodeJob {
    std::string input;
    std::vector<StreamTarget> streams;
    std::string refusal;  // why the job cannot run, found before any file is opened
    // The file's own settings, from a batch file; null for the command's.
    const EncodeCommand* settings = nullptr;
};

// Whether the command asks for NAME.frames.json beside a frame file: not
// with --no-manifest or a batch manifest, nor for standard output.
bool WantsBesideManifest(const EncodeCommand& command, const std::string& output);
// Whether it gets one, as planned: nor beside a device or FIFO named as the
// output, where a file would be litter.
bool WritesBesideManifest(const EncodeCommand& command, const StreamTarget& stream);


}  // namespace pelorin::tool
