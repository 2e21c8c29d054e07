// Decoded streams written through libsndfile, a chunk at a time, in the
// format the output's name asks for.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {

class AtomicOutput;

// libsndfile's format code for a file name's extension (.wav, .flac, .aiff,
// .ogg, ...) or for a type named on its own (wav, flac, ...), with 16-bit
// samples where the format has them. A name with no format is a SettingError
// whose value is the name.
int OutputFormatFor(const std::string& nameOrType, int rate);

// Every type name OutputFormatFor takes on its own (wav, flac, ogg, ...) for
// a common rate, sorted.
std::vector<std::string> WritableTypeNames();

// The format to write maxSamples 16-bit samples (of all channels) in: a WAV that would
// pass the 4 GiB its 32-bit sizes can count becomes RF64, other formats with
// 32-bit sizes are refused (a FileError naming path). With no bound (a
// stream whose length is unknown) the format stays, and the writer refuses
// the first samples past what it can hold.
struct ContainerChoice {
    int format;
    std::optional<std::uint64_t> sampleLimit;
};
ContainerChoice ContainerFor(int format, std::optional<std::uint64_t> maxSamples, const std::string& path);

// Multichannel sample frames (one or more channels) written in chunks into an output. Every failed write, by the
// codec or by the disk, is a FileError naming path. An output that cannot
// seek gets what libsndfile can write to a pipe, or else the whole file
// once it is complete.
class SoundWriter {
public:
    SoundWriter(AtomicOutput& output, const std::string& path, int rate, ContainerChoice format, int channels = 1);
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    void Write(std::span<const std::int16_t> samples);
    // Completes the header, which most formats write last.
    void Close();

private:
    FileError ScratchFailure(const FileError& error) const;
    void CheckScratch() const;

    AtomicOutput& output_;
    std::string path_;
    // Formats that libsndfile cannot write to a pipe are written here and
    // copied to the pipe once complete.
    std::unique_ptr<AtomicOutput> scratch_;
    SNDFILE* file_ = nullptr;
    std::optional<std::uint64_t> sampleLimit_;
    std::uint64_t samplesWritten_ = 0;
};

}  // namespace pelorin::pipeline
