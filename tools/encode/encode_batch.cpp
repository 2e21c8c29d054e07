// `pelorin encode`: plan every input and its outputs (encode_plan.h), open
// what the batch writes beside the frames, run the jobs on the -j workers
// (batch_workers.h), then commit the batch manifest and the depfile
// (batch_commit.h).
#include <cstdio>
#include <optional>

#include "cli/commands.h"
#include "encode/batch_commit.h"
#include "encode/batch_reports.h"
#include "encode/batch_workers.h"
#include "encode/encode_plan.h"
#include "encode/up_to_date.h"
#include "output/progress.h"
#include "pipeline/core/recorded_name.h"
#include "cli/tool_error.h"

namespace pelorin::tool {

int RunEncode(const EncodeCommand& command) {
    const Plan plan = MakePlan(command);
    if (plan.refusal != 0) return plan.refusal;
    if (const std::string problem = SideOutputsProblem(command, plan); !problem.empty()) {
        std::fprintf(stderr, "pelorin: %s\n", pipeline::PrintableText(problem).c_str());
        return 2;
    }
    std::optional<SideOutputs> sideOutputs;
    try {
        sideOutputs.emplace(command);
    } catch (const pipeline::FileError& error) {
        Progress silent("encoding", 0, true);
        ReportOtherFailure(command, silent, error.path(), error.what());
        return 1;
    }
    // Read before the batch manifest is replaced, whole, at the end.
    std::optional<PreviousBatch> previous;
    if (command.update != UpdateRule::kOff && !command.manifest.empty()) previous.emplace(command.manifest);
    Progress progress("encoding", plan.jobs.size(), command.quiet);
    const bool treeFailed = ReportTreeProblems(command, plan.inputs.problems, progress);
    const BatchOutcome outcome = RunJobs(command, plan.jobs, previous ? &*previous : nullptr, progress);
    try {
        sideOutputs->Commit(command, plan.jobs, outcome.reports);
    } catch (const pipeline::FileError& error) {
        ReportOtherFailure(command, progress, error.path(), error.what());
        return 1;
    }
    return treeFailed || outcome.anyFailed ? 1 : 0;
}

}  // namespace pelorin::tool
