// What `encode` tells of its files: each file's warnings, --stats lines
// and --json records, in the order of the inputs whatever order the workers
// finish them in, and the failures that are no input's own.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "encode/sound_tree.h"
#include "output/progress.h"
#include "pipeline/core/file_report.h"

namespace pelorin::tool {

// A failure that is no input's own (a directory of a tree, the batch
// manifest): its line on standard error and, with --json, a record of its
// own, whose source is the path and whose frames are null.
void ReportOtherFailure(const EncodeCommand& command, Progress& progress, const std::string& path,
                        const std::string& problem);

// Tells of what a walk passed over; true when any of it fails the command.
bool ReportTreeProblems(const EncodeCommand& command, const std::vector<TreeProblem>& problems, Progress& progress);

// Reports go out in the order of the inputs, so that a batch's --json and
// --stats are the same run after run. A report waits only for those of
// earlier inputs.
class ReportsInOrder {
public:
    ReportsInOrder(const EncodeCommand& command, std::vector<std::vector<pipeline::FileReport>>& reports,
                   Progress& progress)
        : command_(command), reports_(reports), done_(reports.size(), false), progress_(progress) {}

    // The file at index (in the inputs' order) is done: its reports, and
    // those of any later file done before it, are told.
    void Done(std::size_t index);

private:
    const EncodeCommand& command_;
    std::vector<std::vector<pipeline::FileReport>>& reports_;
    std::vector<bool> done_;
    std::size_t next_ = 0;
    Progress& progress_;
    std::mutex mutex_;
};

}  // namespace pelorin::tool
