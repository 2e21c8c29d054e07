// `pelorin info`: a report per file on standard output (one JSON list for
// several files with --json). A file that is not a clean frame stream still
// gets its report, and then an error line and status 1; the other files go on.
#include <cstdio>
#include <optional>

#include "cli/commands.h"
#include "pipeline/core/frame_file.h"
#include "pipeline/core/frame_summary.h"
#include "info_report.h"
#include "cli/manifest_choice.h"
#include "pipeline/core/manifest.h"
#include "output/progress.h"
#include "output/standard_output.h"
#include "cli/tool_error.h"

namespace pelorin::tool {
namespace {

// The file read a chunk at a time into the summary, so that memory stays
// the same whatever its length. The reader keeps a cut-short frame's bytes to
// itself, so its counts are the ones that stand.
pipeline::FrameSummary SummariseFile(pipeline::FrameReader& frames, const std::optional<pipeline::ManifestEntry>& manifest) {
    const pipeline::FramesWatch watch(manifest, frames);
    pipeline::FrameSummariser summariser;
    for (std::span<const std::uint8_t> chunk = frames.Next(); !chunk.empty(); chunk = frames.Next()) {
        summariser.Feed(chunk);
    }
    pipeline::FrameSummary summary = summariser.Summary();
    summary.trailingBytes = frames.TrailingBytes();
    summary.bytes = frames.Bytes();
    watch.Finish();
    return summary;
}

// One file's report, as text printed at once (a blank line after the one
// before) or as JSON added to the list.
void DescribeFile(const InfoCommand& command, const std::string& input, const pipeline::BatchManifest* batch,
                  nlohmann::ordered_json& list, bool& printedAny) {
    const pipeline::CheckedFrames opened = FramesToRead(command.noManifest, input, batch);
    const std::optional<pipeline::ManifestEntry>& manifest = opened.manifest;
    const pipeline::FrameSummary summary = SummariseFile(*opened.frames, manifest);
    CheckDecodedLength(manifest, input, summary.Samples());
    const pipeline::RateChoice choice = pipeline::RateFor(command.rate, manifest, CommandSpelling());
    if (!choice.warning.empty()) PrintError(input, "warning: " + choice.warning);
    const std::optional<int> rate = choice.rate != 0 ? std::optional<int>(choice.rate) : std::nullopt;
    if (command.json) {
        list.push_back(JsonReportOf(summary, input, rate, manifest));
    } else {
        // A blank line between the reports of several files.
        if (printedAny) WriteStandardOutput("\n");
        WriteStandardOutput(TextReport(summary, input, rate, manifest));
        printedAny = true;
    }
    if (!summary.Valid()) throw pipeline::FileError(input, FirstProblem(summary));
}

}  // namespace

int RunInfo(const InfoCommand& command) {
    bool anyFailed = false;
    std::optional<pipeline::BatchManifest> batch;
    try {
        if (!command.manifest.empty()) batch.emplace(command.manifest);
    } catch (const pipeline::FileError& error) {
        PrintError(error.path(), error.what());
        return 1;
    } catch (const std::exception& error) {
        PrintError(command.manifest, pipeline::ProblemOf(error));
        return 1;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    bool printedAny = false;
    for (const std::string& input : command.inputs) {
        try {
            DescribeFile(command, input, batch ? &*batch : nullptr, list, printedAny);
        } catch (const pipeline::FileError& error) {
            PrintError(error.path(), error.what());
            anyFailed = true;
        } catch (const std::exception& error) {
            PrintError(input, pipeline::ProblemOf(error));
            anyFailed = true;
        }
    }
    // One file gives its report as it always has; several, a list.
    if (command.json && !list.empty()) {
        WriteStandardOutput(JsonText(command.inputs.size() == 1 ? list.front() : list));
    }
    return anyFailed ? 1 : 0;
}

}  // namespace pelorin::tool
