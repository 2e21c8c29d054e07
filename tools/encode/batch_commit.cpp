#include "encode/batch_commit.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "output/depfile.h"
#include "output/output_directories.h"
#include "pipeline/core/manifest.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/small_file.h"
#include "cli/tool_error.h"

namespace pelorin::tool {
namespace {

// A record that already holds text is left as it is, not rewritten with the
// same bytes: a build system that compares times then sees nothing to do
// after a run that changed nothing.
void WriteWhole(pipeline::AtomicOutput& output, const std::string& text) {
    struct stat existing {};
    if (stat(output.Target().c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        static_cast<std::size_t>(existing.st_size) == text.size()) {
        try {
            if (pipeline::ReadSmallFile(output.Target(), "record", text.size(), true) == text) return;
        } catch (const pipeline::FileError&) {
            // Unreadable is not the same: the new one is written.
        }
    }
    output.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    output.Commit();
}

// The batch manifest, of the files this run wrote, put in place whole.
void WriteBatchManifest(pipeline::AtomicOutput& manifest, const std::vector<std::vector<pipeline::FileReport>>& reports) {
    std::vector<pipeline::FileReport> written;
    for (const std::vector<pipeline::FileReport>& file : reports) {
        for (const pipeline::FileReport& report : file) {
            if (report.error.empty() && report.output != pipeline::kStandardStream) written.push_back(report);
        }
    }
    WriteWhole(manifest, pipeline::BatchManifestText(written));
}

// A rule for each file that was encoded: its frame files and manifests from
// the sound and the batch file that chose its settings. The batch manifest
// is made from every sound.
std::vector<DepfileRule> DepfileRules(const EncodeCommand& command, const std::vector<EncodeJob>& jobs,
                                      const std::vector<std::vector<pipeline::FileReport>>& reports) {
    std::vector<DepfileRule> rules;
    DepfileRule manifestRule;
    if (!command.manifest.empty()) manifestRule.targets.push_back(command.manifest);
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        const bool encoded = !reports[n].empty() && std::all_of(reports[n].begin(), reports[n].end(),
                                                                [](const pipeline::FileReport& r) { return r.error.empty(); });
        if (!encoded) continue;
        DepfileRule rule;
        for (const StreamTarget& stream : jobs[n].streams) {
            rule.targets.push_back(stream.output);
            if (WritesBesideManifest(command, stream)) rule.targets.push_back(pipeline::BesideManifestName(stream.output));
        }
        if (jobs[n].input != pipeline::kStandardStream) rule.prerequisites.push_back(jobs[n].input);
        if (!command.batch.empty()) rule.prerequisites.push_back(command.batch);
        manifestRule.prerequisites.insert(manifestRule.prerequisites.end(), rule.prerequisites.begin(),
                                          rule.prerequisites.end());
        rules.push_back(std::move(rule));
    }
    rules.push_back(std::move(manifestRule));
    return rules;
}

}  // namespace

SideOutputs::SideOutputs(const EncodeCommand& command) {
    // A build's records go in folders of their own, made as --out-dir is,
    // so that a fresh build tree needs no step first.
    if (!command.manifest.empty()) {
        MakeDirectories(pipeline::DirectoryOf(command.manifest));
        manifest_.emplace(command.manifest, pipeline::AtomicOutput::RegularFile{"batch manifest"});
    }
    if (!command.depfile.empty()) {
        MakeDirectories(pipeline::DirectoryOf(command.depfile));
        depfile_.emplace(command.depfile, pipeline::AtomicOutput::RegularFile{"depfile"});
    }
}

void SideOutputs::Commit(const EncodeCommand& command, const std::vector<EncodeJob>& jobs,
                         const std::vector<std::vector<pipeline::FileReport>>& reports) {
    if (manifest_) WriteBatchManifest(*manifest_, reports);
    if (depfile_) WriteWhole(*depfile_, DepfileText(DepfileRules(command, jobs, reports)));
}

}  // namespace pelorin::tool
