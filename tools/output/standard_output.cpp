#include "standard_output.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "cli/tool_error.h"
#include "progress.h"

namespace pelorin::tool {
namespace {

// The system's error of the first failed write, 0 while none has failed.
std::atomic<int> firstError{0};

void KeepError(int error) {
    int none = 0;
    firstError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

void ReserveStandardStreams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one. Standard
        // input's is write-only, so that reading `-` fails as it would
        // have, instead of reading an empty sound or frame file.
        const int reserved = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
        if (reserved != fd && reserved >= 0) close(reserved);
    }
}

void WriteStandardOutput(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) KeepError(errno);
    errno = 0;
    if (std::fflush(stdout) != 0) KeepError(errno);
}

int CloseStandardOutput(int status) {
    // As close_stdout: what was written and failed, or what was still
    // buffered and could not be. A stream that was closed and never
    // written to is no failure.
    const bool pending = __fpending(stdout) != 0;
    if (std::ferror(stdout) != 0) KeepError(0);
    errno = 0;
    if (std::fclose(stdout) != 0 && (pending || errno != EBADF)) KeepError(errno);
    const int error = firstError.load();
    if (error == 0) return status;
    PrintError("standard output", "cannot write: " + pipeline::SystemProblem(error));
    return status == 0 ? 1 : status;
}

}  // namespace pelorin::tool
