// Planning `encode`: the inputs (from the command line, a tree or a batch
// file) and what each becomes, every output checked against every input and
// every other output before anything is opened.
#pragma once

#include <string>
#include <vector>

#include "cli/batch_file.h"
#include "cli/command_line.h"
#include "encode/encode_job.h"
#include "encode/sound_tree.h"

namespace pelorin::tool {

// The inputs and what each becomes. refusal is the exit status (2, or 1
// when the batch file cannot be read) when there is nothing to run, its
// reason already told.
struct Plan {
    InputList inputs;
    std::vector<BatchSound> sounds;  // owns the settings the jobs point to
    std::vector<EncodeJob> jobs;
    int refusal = 0;
};

Plan MakePlan(const EncodeCommand& command);

// Why the files the run writes beside the frames (--manifest, --depfile)
// cannot be written as named, or "": each must be no input or output of
// the batch, and a depfile must be able to record every name.
std::string SideOutputsProblem(const EncodeCommand& command, const Plan& plan);

}  // namespace pelorin::tool
