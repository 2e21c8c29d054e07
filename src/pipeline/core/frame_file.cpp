/*
 * Hands out the whole frames of a file, a pipe or a block of memory one chunk at a time and keeps
 * count of what it has passed. Callers repeat Next() until it returns an empty span; only then is
 * the byte count final. From a descriptor the frames lie in one buffer that the next call
 * overwrites, while memory is handed out in place.
 */
#include "pipeline/core/frame_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pipeline/core/bad_frame_text.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {
namespace {

// Frames read at a time: large enough that reading costs little beside
// decoding, small enough to stay in cache.
constexpr std::size_t kChunkFrames = 4096;

}  // namespace

FrameReader::FrameReader(const std::string& path) : path_(path) {
    // The duplicate gives the reader a descriptor of its own, so closing it leaves standard input
    // open.
    fd_ = UniqueFd(path == kStandardStream ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (path == kStandardStream) path_ = "standard input";
    if (!fd_.Valid()) throw FileError(path_, SystemProblem(errno));
    struct stat info {};
    if (fstat(fd_.Get(), &info) != 0) throw FileError(path_, SystemProblem(errno));
    if (S_ISDIR(info.st_mode)) throw FileError(path_, "is a directory");
    // Division drops an unfinished last frame, so 100 bytes count as 6 frames; a pipe has no size
    // to go by and stays unknown.
    if (S_ISREG(info.st_mode)) knownFrames_ = static_cast<std::uint64_t>(info.st_size) / PELORIN_FRAME_BYTES;
    chunk_.resize(kChunkFrames * PELORIN_FRAME_BYTES);
}

FrameReader::FrameReader(std::span<const std::uint8_t> bytes)
    : path_("memory"), memory_(bytes), knownFrames_(bytes.size() / PELORIN_FRAME_BYTES) {}

void FrameReader::Rewind() {
    if (fd_.Valid() && lseek(fd_.Get(), 0, SEEK_SET) != 0) throw FileError(path_, SystemProblem(errno));
    partial_ = wholeBytes_ = 0;
    firstFrame_ = nextFrame_ = bytes_ = 0;
    // An observer left in place would see the same bytes twice, and a hash fed by it would cover
    // both readings.
    observer_ = nullptr;
}

std::span<const std::uint8_t> FrameReader::Next() {
    firstFrame_ = nextFrame_;
    if (!fd_.Valid()) {
        const std::size_t whole = memory_.size() / PELORIN_FRAME_BYTES * PELORIN_FRAME_BYTES;
        const std::span<const std::uint8_t> frames = memory_.first(std::min(whole, kChunkFrames * PELORIN_FRAME_BYTES));
        memory_ = memory_.subspan(frames.size());
        bytes_ += frames.size();
        if (observer_) observer_(frames);
        if (frames.empty()) {
            if (observer_) observer_(memory_);
            partial_ = memory_.size();
            bytes_ += partial_;
            memory_ = {};
        }
        nextFrame_ += frames.size() / PELORIN_FRAME_BYTES;
        return frames;
    }
    // The part of a frame left over from the last chunk starts this one.
    const std::size_t carried = partial_;
    std::size_t filled = carried;
    if (carried > 0) std::memmove(chunk_.data(), chunk_.data() + wholeBytes_, carried);
    // A pipe may give fewer bytes than asked, so reading goes on until the chunk is full or the
    // input ends.
    while (filled < chunk_.size()) {
        const ssize_t got = read(fd_.Get(), chunk_.data() + filled, chunk_.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(path_, SystemProblem(errno));
        }
        if (observer_) observer_({chunk_.data() + filled, static_cast<std::size_t>(got)});
        filled += static_cast<std::size_t>(got);
        bytes_ += static_cast<std::uint64_t>(got);
    }
    const std::size_t whole = filled / PELORIN_FRAME_BYTES * PELORIN_FRAME_BYTES;
    // Of 100 bytes, 96 are returned and 4 stay; the next call moves those 4 to the front, reads
    // nothing more and returns empty, with partial_ still 4.
    partial_ = filled - whole;
    wholeBytes_ = whole;
    nextFrame_ += whole / PELORIN_FRAME_BYTES;
    return {chunk_.data(), whole};
}

std::string CutShortProblem(std::uint64_t wholeFrames, std::size_t trailingBytes) {
    return "cut short: " + std::to_string(trailingBytes) + " bytes after frame " + std::to_string(wholeFrames) +
           " do not make a whole frame";
}

std::string BadFrameProblem(PelorinDecodeStatus status, const std::uint8_t* frame) {
    return BadFrameText(status, pelorin::UnpackHeader(frame));
}

}  // namespace pelorin::pipeline
