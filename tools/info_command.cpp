// `pelorin info`: the report on standard output. A file that is not a clean
// frame stream still gets its report, and then an error line and status 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "frame_summary.h"
#include "info_report.h"
#include "progress.h"
#include "tool_error.h"

namespace pelorin::tool {
namespace {

// The file read a chunk at a time into the summary, so that memory stays
// the same whatever its length.
FrameSummary SummariseFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(path, SystemProblem(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) throw FileError(path, "is a directory");
    FrameSummariser summariser;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(path, SystemProblem(errno));
        }
        summariser.Feed({chunk, static_cast<std::size_t>(got)});
    }
    return summariser.Summary();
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
    }
    return 0;
}

}  // namespace pelorin::tool
