/*
 * Turns finished reports into error lines and printed records, keeping the order of the inputs
 * while files finish in any order. Done marks a file under a lock and tells each report that is
 * next in turn. Failures that belong to no input skip that queue and are told at once.
 */
#include "encode/batch_reports.h"

#include <algorithm>

#include "pipeline/core/encode_report.h"
#include "pipeline/core/recorded_name.h"

namespace pelorin::tool {
namespace {

void ReportStream(const EncodeCommand& command, const pipeline::FileReport& report, Progress& progress) {
    // --json wins over --stats, and it also records failed streams, which --stats leaves out.
    if (command.json) {
        // One line per record; bytes that are not valid UTF-8, as a file name may hold, are
        // replaced, where the default handler would throw.
        progress.Print(pipeline::ReportJson(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else if (command.stats && report.error.empty()) {
        progress.Print(pipeline::PrintableText(pipeline::StatsLine(report)));
    }
}

// The lines each file gives once it is done: its warnings on standard
// error, whatever the flags, each once however many of its streams found it,
// and the --stats line or --json record of each of its streams.
void ReportFile(const EncodeCommand& command, const std::vector<pipeline::FileReport>& streams, Progress& progress) {
    std::vector<std::string> told;
    for (const pipeline::FileReport& report : streams) {
        for (const std::string& note : report.notes) {
            // --quiet drops notes but not warnings. A dropped note is not added to told, so a
            // warning with the same text still appears.
            if (command.quiet || std::find(told.begin(), told.end(), note) != told.end()) continue;
            told.push_back(note);
            progress.Error(report.input, note);
        }
    }
    for (const pipeline::FileReport& report : streams) {
        for (const std::string& warning : report.warnings) {
            if (std::find(told.begin(), told.end(), warning) != told.end()) continue;
            told.push_back(warning);
            progress.Error(report.input, "warning: " + warning);
        }
    }
    for (const pipeline::FileReport& report : streams) ReportStream(command, report, progress);
}

}  // namespace

void ReportOtherFailure(const EncodeCommand& command, Progress& progress, const std::string& path,
                        const std::string& problem) {
    progress.Error(path, problem);
    if (!command.json) return;
    const nlohmann::ordered_json record = {{"source", path}, {"frames", nullptr}, {"ok", false}, {"error", problem}};
    progress.Print(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool ReportTreeProblems(const EncodeCommand& command, const std::vector<TreeProblem>& problems, Progress& progress) {
    bool fails = false;
    for (const TreeProblem& problem : problems) {
        if (problem.fails) {
            // Only a problem that fails the command gets a --json record; the others are just a
            // line on standard error.
            ReportOtherFailure(command, progress, problem.path, problem.problem);
        } else {
            progress.Error(problem.path, problem.problem);
        }
        fails = fails || problem.fails;
    }
    return fails;
}

// The reports at index must be complete before this call, since a call from another thread may be
// the one that prints them. An index never marked done holds back all later ones.
void ReportsInOrder::Done(std::size_t index) {
    std::lock_guard lock(mutex_);
    done_[index] = true;
    // If files finish as 2, 0, 1, the first call prints nothing, the second prints 0, and the
    // third prints 1 and 2. Printing under the lock keeps two callers from mixing their order.
    for (; next_ < done_.size() && done_[next_]; ++next_) ReportFile(command_, reports_[next_], progress_);
}

}  // namespace pelorin::tool
