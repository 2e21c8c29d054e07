// `pelorin info`: the report on standard output. A file that is not a clean
// frame stream still gets its report, and then an error line and status 1.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "info_report.h"
#include "progress.h"
#include "tool_error.h"

namespace pelorin::tool {

int RunInfo(const InfoCommand& command) {
    try {
        FrameReader frames(command.input);
        const FrameSummary summary = Summarise(frames);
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
