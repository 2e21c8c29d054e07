// Sound files through libsndfile, a chunk at a time: any format and bit
// depth it reads comes in as 16-bit samples; decoded streams go out in the
// format the name asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "unique_handles.h"

namespace pelorin::tool {

class AtomicOutput;

// The name that stands for standard input or output.
inline constexpr const char* kStandardStream = "-";

// An open sound file ("-": standard input), read in chunks. Samples come
// converted to 16 bits: 16-bit files as they are, other depths rounded to
// nearest, floating-point files clipped at full scale. Every problem is a
// FileError naming the file: a header that disagrees with what the file
// holds, a file cut short, a sample that is not a number.
class SoundReader {
public:
    explicit SoundReader(const std::string& path);

    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    // The sample frames the header promises, when it says.
    std::optional<std::int64_t> Frames() const;

    // Fills interleaved with whole sample frames (at most its size divided
    // by Channels()) and returns how many; 0 only at the end of the file.
    std::size_t Read(std::span<std::int16_t> interleaved);

private:
    std::size_t ReadConverted(std::span<std::int16_t> interleaved, std::size_t frames);
    void CheckEnd() const;

    std::string path_;
    UniqueFd fd_;
    SndFileHandle file_;
    bool regularFile_ = false;
    bool sixteenBit_ = false;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t promisedFrames_ = 0;
    std::int64_t framesRead_ = 0;
    std::vector<double> converted_;  // formats that are not 16-bit, before conversion
};

// libsndfile's format code for a file name's extension (.wav, .flac, .aiff,
// .ogg, ...) or for a type named on its own (wav, flac, ...), with 16-bit
// samples where the format has them. A name with no format is a UsageError.
int OutputFormatFor(const std::string& nameOrType, int rate);

// The format to write maxSamples mono 16-bit samples in: a WAV that would
// pass the 4 GiB its 32-bit sizes can count becomes RF64, other formats with
// 32-bit sizes are refused (a FileError naming path). With no bound (a
// stream whose length is unknown) the format stays, and the writer refuses
// the first samples past what it can hold.
struct ContainerChoice {
    int format;
    std::optional<std::uint64_t> sampleLimit;
};
ContainerChoice ContainerFor(int format, std::optional<std::uint64_t> maxSamples, const std::string& path);

// One channel written in chunks into an output. Every failed write, by the
// codec or by the disk, is a FileError naming path. An output that cannot
// seek gets what libsndfile can write to a pipe, or else the whole file
// once it is complete.
class SoundWriter {
public:
    SoundWriter(AtomicOutput& output, const std::string& path, int rate, ContainerChoice format);
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    void Write(std::span<const std::int16_t> samples);
    // Completes the header, which most formats write last.
    void Close();

private:

    AtomicOutput& output_;
    std::string path_;
    // Formats that libsndfile cannot write to a pipe are written here and
    // copied to the pipe once complete.
    std::unique_ptr<AtomicOutput> scratch_;
    SNDFILE* file_ = nullptr;
    std::optional<std::uint64_t> sampleLimit_;
    std::uint64_t samplesWritten_ = 0;
};

}  // namespace pelorin::tool
