#include "pipeline/core/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pipeline/core/pipeline_error.h"
#include "pipeline/core/unique_fd.h"

namespace pelorin::pipeline {

std::optional<std::string> ReadSmallFile(const std::string& path, const std::string& what, std::uint64_t largest,
                                         bool mayBeMissing) {
    // Without blocking, so that a FIFO in the file's place is refused
    // rather than waited on for ever; only a regular file is read.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        // A frame file whose name fills the limit can have no manifest beside it.
        if (mayBeMissing && (errno == ENOENT || errno == ENAMETOOLONG)) return std::nullopt;
        throw FileError(path, "cannot read the " + what + ": " + SystemProblem(errno));
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw FileError(path, "the " + what + " is not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > largest) {
        throw FileError(path, "the " + what + " is " + std::to_string(info.st_size) + " bytes, more than the " +
                                  std::to_string(largest) + " it may hold");
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));  // no doubling past the file's size
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError(path, "cannot read the " + what + ": " + SystemProblem(errno));
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > largest) throw FileError(path, "the " + what + " grew past its size limit");
    }
    return text;
}

}  // namespace pelorin::pipeline
