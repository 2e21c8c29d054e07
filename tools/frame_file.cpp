/*
 * Loads a whole frame file into memory and puts into words what is wrong with one. ReadFrameFile
 * reports a failed open or read as a FileError; the functions after it work on bytes or counts
 * already read.
 */
#include "frame_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "decode_status_text.h"
#include "tool_error.h"

namespace pelorin::tool {

FrameFile ReadFrameFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(path, SystemProblem(errno));
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        throw FileError(path, "is a directory");
    }
    FrameFile file;
    // The size only saves reallocation: the loop goes on until read returns 0, so a pipe or a
    // growing file is still taken to its end.
    if (S_ISREG(info.st_mode)) file.bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so the reason is kept first.
            const int error = errno;
            close(fd);
            throw FileError(path, SystemProblem(error));
        }
        file.bytes.insert(file.bytes.end(), chunk, chunk + got);
    }
    close(fd);
    return file;
}

// The high nibble is the predictor, the low one the shift: 0x2C gives 2 and 12.
FrameHeader HeaderOf(const std::uint8_t* frame) { return {frame[0] >> 4, frame[0] & 0xF, frame[1]}; }

std::string CutShortProblem(std::size_t wholeFrames, std::size_t trailingBytes) {
    return "cut short: " + std::to_string(trailingBytes) + " bytes after frame " + std::to_string(wholeFrames) +
           " do not make a whole frame";
}

std::string BadFrameProblem(PelorinDecodeStatus status, const std::uint8_t* frame) {
    return BadFrameText(status, pelorin::UnpackHeader(frame));
}

}  // namespace pelorin::tool
