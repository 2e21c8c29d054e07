// Sound files read through libsndfile, a chunk at a time: any format and
// bit depth it reads comes in as 16-bit samples.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/core/paths.h"
#include "pipeline/core/unique_fd.h"
#include "pipeline/sound/sndfile_handle.h"

namespace pelorin::pipeline {

// The size of a regular file, which can be read more than once; none for
// standard input, pipes and devices.
std::optional<std::uint64_t> RegularFileSize(const std::string& path);

// A regular file as libsndfile reads it through the observer of a
// SoundReader (sound_file.cpp).
struct ObservedSoundFile {
    int fd;
    std::uint64_t size;
    std::uint64_t position = 0;
    std::function<void(std::uint64_t offset, std::span<const std::uint8_t> bytes)> observer;
};

// An open sound file ("-": standard input), read in chunks. Samples come
// converted to 16 bits: 16-bit files as they are, other depths rounded to
// nearest, floating-point files clipped at full scale. Every problem is a
// FileError naming the file: a header that disagrees with what the file
// holds, a file cut short, a sample that is not a number.
class SoundReader {
public:
    // Every byte libsndfile reads of a regular file, with its offset in the
    // file, as it is read: how the command hashes a source it reads once.
    using ByteObserver = std::function<void(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

    // With an observer, a regular file is read through it; a pipe never is.
    explicit SoundReader(const std::string& path, ByteObserver observer = {});
    // A pipe already open, read as the file name names it in messages.
    SoundReader(UniqueFd pipe, const std::string& name);

    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    // The sample frames the header promises, when it says.
    std::optional<std::int64_t> Frames() const;

    // The first loop the file carries (a WAV smpl or AIFF inst loop), as
    // its first sample and the sample after its last.
    std::optional<std::pair<std::int64_t, std::int64_t>> Loop() const { return loop_; }
    // Why the file's first loop is no section (its end not after its start),
    // or "" when it has none or a good one.
    const std::string& LoopProblem() const { return loopProblem_; }
    // True for a pipe of a format whose loop may sit after the samples,
    // where it cannot be read, when none was seen before them.
    bool LoopUnseen() const { return loopUnseen_; }

    // Fills channelFrames with whole sample frames, a sample of each channel
    // in turn (at most its size divided by Channels()), and returns how
    // many; 0 only at the end of the file.
    std::size_t Read(std::span<std::int16_t> channelFrames);

private:
    std::size_t ReadConverted(std::span<std::int16_t> channelFrames, std::size_t frames);
    void Open(ByteObserver observer);
    void CheckEnd() const;

    std::string path_;
    UniqueFd fd_;
    std::unique_ptr<ObservedSoundFile> observed_;  // its address is libsndfile's, so it stays put
    SndFileHandle file_;
    bool regularFile_ = false;
    bool sixteenBit_ = false;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t promisedFrames_ = 0;
    std::int64_t framesRead_ = 0;
    std::optional<std::int64_t> pipePromise_;  // what a pipe's header promises
    std::optional<std::pair<std::int64_t, std::int64_t>> loop_;
    std::string loopProblem_;
    bool loopUnseen_ = false;
    std::vector<double> converted_;  // formats that are not 16-bit, before conversion
};

}  // namespace pelorin::pipeline
