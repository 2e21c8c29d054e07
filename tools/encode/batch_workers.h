// Running `encode`'s jobs on a pool of worker threads, each file with its
// own encoders, so that one bad file stops only itself. At reference a
// worker keeps up to four streams going at once (several files, or the
// channels of one) and encodes them interleaved, which the serial chain of
// each stream's quantiser leaves room for.
#pragma once

#include <vector>

#include "cli/command_line.h"
#include "encode/encode_job.h"
#include "encode/up_to_date.h"
#include "output/progress.h"
#include "pipeline/core/file_report.h"

namespace pelorin::tool {

struct BatchOutcome {
    // Each job's reports, in the jobs' order: one per stream, or one that
    // holds the job's error.
    std::vector<std::vector<pipeline::FileReport>> reports;
    bool anyFailed = false;
};

// Runs every job on command.jobs threads, each file's reports told as it
// is done (in the jobs' order). With --update, previous holds the records
// of the batch manifest the run replaces (null without one).
BatchOutcome RunJobs(const EncodeCommand& command, const std::vector<EncodeJob>& jobs, const PreviousBatch* previous,
                     Progress& progress);

}  // namespace pelorin::tool
