// Committing what a batch writes beside its frame files: the batch manifest
// (--manifest) of the files this run wrote, and the Make/Ninja record
// (--depfile). Each file's own frames and manifests are committed by its
// FileEncoding as it ends.
#pragma once

#include <optional>
#include <vector>

#include "cli/command_line.h"
#include "encode/encode_job.h"
#include "pipeline/core/atomic_output.h"
#include "pipeline/core/file_report.h"

namespace pelorin::tool {

class SideOutputs {
public:
    // Opens them before any frame file is touched, so that one that cannot
    // be written stops the batch first (a FileError).
    explicit SideOutputs(const EncodeCommand& command);

    // Writes each from the run's reports (one list per job, in the jobs'
    // order) and puts it in place whole; a FileError when one cannot be.
    void Commit(const EncodeCommand& command, const std::vector<EncodeJob>& jobs,
                const std::vector<std::vector<pipeline::FileReport>>& reports);

private:
    std::optional<pipeline::AtomicOutput> manifest_;
    std::optional<pipeline::AtomicOutput> depfile_;
};

}  // namespace pelorin::tool
