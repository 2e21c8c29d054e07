// `pelorin info`: the report on standard output. A file that is not a clean
// frame stream still gets its report, and then an error line and status 1.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "frame_file.h"
#include "frame_summary.h"
#include "info_report.h"
#include "progress.h"
#include "tool_error.h"

namespace pelorin::tool {
namespace {

// The file read a chunk at a time into the summary, so that memory stays
// the same whatever its length. The reader keeps a cut-short frame's bytes to
// itself, so its counts are the ones that stand.
FrameSummary SummariseFile(const std::string& path) {
    FrameReader frames(path);
    FrameSummariser summariser;
    for (std::span<const std::uint8_t> chunk = frames.Next(); !chunk.empty(); chunk = frames.Next()) {
        summariser.Feed(chunk);
    }
    FrameSummary summary = summariser.Summary();
    summary.trailingBytes = frames.TrailingBytes();
    summary.bytes = frames.Bytes();
    return summary;
}

}  // namespace

int RunInfo(const InfoCommand& command) {
    try {
        const FrameSummary summary = SummariseFile(command.input);
        const std::optional<int> rate = command.rate != 0 ? std::optional<int>(command.rate) : std::nullopt;
        const std::string report = command.json ? JsonReport(summary, command.input, rate)
                                                : TextReport(summary, command.input, rate);
        std::fputs(report.c_str(), stdout);
        std::fflush(stdout);
        if (!summary.Valid()) throw FileError(command.input, FirstProblem(summary));
    } catch (const FileError& error) {
        PrintError(error.path(), error.what());
        return 1;
    } catch (const std::exception& error) {
        PrintError(command.input, error.what());
        return 1;
    }
    return 0;
}

}  // namespace pelorin::tool
