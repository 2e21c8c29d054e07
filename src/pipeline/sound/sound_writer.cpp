#include "pipeline/sound/sound_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "pipeline/core/atomic_output.h"
#include "pipeline/sound/libsndfile_access.h"
#include "pipeline/core/text_case.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {
namespace {

// libsndfile lists one extension per format; these are the other common ones.
struct ExtensionAlias {
    const char* common;
    const char* listed;
};
constexpr ExtensionAlias kExtensionAliases[] = {{"aif", "aiff"}, {"ogg", "oga"}, {"mp3", "m1a"}};

// The extension of a file name, or a type named on its own ("wav").
std::string FormatName(const std::string& nameOrType) {
    // Unlike ExtensionOf, a name that is all extension (".wav") names its
    // format too.
    const std::string name = NameOf(nameOrType);
    const std::size_t dot = name.find_last_of('.');
    std::string extension;
    if (dot != std::string::npos) {
        extension = Lowercase(name.substr(dot + 1));
    } else if (name == nameOrType) {
        extension = Lowercase(nameOrType);
    }
    for (const ExtensionAlias& alias : kExtensionAliases) {
        if (extension == alias.common) return alias.listed;
    }
    return extension;
}

// libsndfile's format code for one of its major formats, with 16-bit samples
// where the format stores samples, else its codec; 0 if it cannot be written.
int WritableFormat(const SF_FORMAT_INFO& major, int rate) {
    for (int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III}) {
        SF_INFO candidate{};
        candidate.samplerate = rate;
        candidate.channels = 1;
        candidate.format = major.format | subtype;
        if (sf_format_check(&candidate)) return candidate.format;
    }
    return 0;
}

std::vector<SF_FORMAT_INFO> MajorFormats() {
    int majorCount = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majorCount, sizeof majorCount);
    std::vector<SF_FORMAT_INFO> majors(static_cast<std::size_t>(std::max(majorCount, 0)));
    for (int i = 0; i < majorCount; ++i) {
        majors[static_cast<std::size_t>(i)].format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &majors[static_cast<std::size_t>(i)], sizeof(SF_FORMAT_INFO));
    }
    return majors;
}

// Formats whose sizes are 32-bit counts of bytes.
bool HasThirtyTwoBitSizes(int major) {
    switch (major) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_AU:
        case SF_FORMAT_SVX:
        case SF_FORMAT_VOC:
        case SF_FORMAT_IRCAM:
            return true;
        default:
            return false;
    }
}

constexpr const char* kPastFourGib =
    "the sound would pass the 4 GiB this format can hold; use .rf64, .w64, .caf or .flac";

// Room left for the header's own chunks beside the samples.
constexpr std::uint64_t kLargestThirtyTwoBitData = 0xFFFFFFFFull - 0x10000;

// libsndfile's virtual I/O onto an output, so that every short write is
// seen here, whatever the codec does with the count it gets back.
AtomicOutput& OutputOf(void* user) { return *static_cast<AtomicOutput*>(user); }

sf_count_t OutputLength(void* user) {
    struct stat info {};
    return fstat(OutputOf(user).Descriptor(), &info) == 0 ? static_cast<sf_count_t>(info.st_size) : -1;
}

sf_count_t OutputSeek(sf_count_t offset, int whence, void* user) {
    return lseek(OutputOf(user).Descriptor(), offset, whence);
}

sf_count_t OutputTell(void* user) { return lseek(OutputOf(user).Descriptor(), 0, SEEK_CUR); }

sf_count_t OutputRead(void* buffer, sf_count_t count, void* user) {
    for (;;) {
        const ssize_t got = read(OutputOf(user).Descriptor(), buffer, static_cast<std::size_t>(count));
        if (got >= 0 || errno != EINTR) return got < 0 ? 0 : got;
    }
}

sf_count_t OutputWrite(const void* buffer, sf_count_t count, void* user) {
    std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count));
    sf_count_t total = 0;
    while (!bytes.empty()) {
        const std::size_t written = OutputOf(user).WriteSome(bytes);
        if (written == 0) break;
        total += static_cast<sf_count_t>(written);
        bytes = bytes.subspan(written);
    }
    return total;
}

}  // namespace

int OutputFormatFor(const std::string& nameOrType, int rate) {
    const std::string extension = FormatName(nameOrType);
    for (const SF_FORMAT_INFO& major : MajorFormats()) {
        if (extension.empty() || major.extension == nullptr || extension != major.extension) continue;
        if (const int format = WritableFormat(major, rate); format != 0) return format;
    }
    throw SettingError("", nameOrType,
                       "no sound format for the name; use .wav, .flac, .aiff, .ogg or another libsndfile extension");
}

std::vector<std::string> WritableTypeNames() {
    constexpr int kCommonRate = 44100;
    std::vector<std::string> names;
    for (const SF_FORMAT_INFO& major : MajorFormats()) {
        if (major.extension == nullptr || WritableFormat(major, kCommonRate) == 0) continue;
        names.emplace_back(major.extension);
        for (const ExtensionAlias& alias : kExtensionAliases) {
            if (names.back() == alias.listed) names.emplace_back(alias.common);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

ContainerChoice ContainerFor(int format, std::optional<std::uint64_t> maxSamples, const std::string& path) {
    const int major = format & SF_FORMAT_TYPEMASK;
    constexpr std::uint64_t kLargestSampleCount = kLargestThirtyTwoBitData / 2;
    if (!HasThirtyTwoBitSizes(major)) return {format, std::nullopt};
    if (!maxSamples) return {format, kLargestSampleCount};
    if (*maxSamples <= kLargestSampleCount) return {format, std::nullopt};
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) return {SF_FORMAT_RF64 | SF_FORMAT_PCM_16, std::nullopt};
    throw FileError(path, kPastFourGib);
}

SoundWriter::SoundWriter(AtomicOutput& output, const std::string& path, int rate, ContainerChoice format,
                         int channels)
    : output_(output), path_(path), sampleLimit_(format.sampleLimit) {
    // libsndfile would say only that the format is not recognised.
    constexpr int kMostFlacChannels = 8;
    if ((format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && channels > kMostFlacChannels) {
        throw FileError(path_, "FLAC holds at most " + std::to_string(kMostFlacChannels) + " channels, and this sound has " +
                                   std::to_string(channels) + "; write .wav, .w64 or .caf");
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format.format;
    std::lock_guard lock(LibsndfileOpenLock());
    if (!output.Seekable()) {
        // Only formats made to be streamed go straight to a pipe, through
        // libsndfile's own handling of pipes (which closes the descriptor it
        // gets even when the open fails, so it gets a copy of its own). The
        // others write their sizes into the header at the end: libsndfile
        // would take some of them through a pipe and write a second header
        // after the samples (AIFF), or leave the sizes unknown (AU), so they
        // are written whole to a scratch file first and copied.
        const int major = format.format & SF_FORMAT_TYPEMASK;
        if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG) {
            file_ = sf_open_fd(dup(output.Descriptor()), SFM_WRITE, &info, SF_TRUE);
            if (file_ != nullptr) return;
        }
        try {
            scratch_ = std::make_unique<AtomicOutput>(AtomicOutput::Scratch{});
        } catch (const FileError& error) {
            throw ScratchFailure(error);
        }
    }
    AtomicOutput& destination = scratch_ ? *scratch_ : output;
    SF_VIRTUAL_IO io{OutputLength, OutputSeek, OutputRead, OutputWrite, OutputTell};
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, &destination);
    if (file_ == nullptr) {
        CheckScratch();
        destination.ThrowIfFailed();
        throw FileError(path_, "cannot write: " + LibraryProblem(nullptr));
    }
}

// The scratch file is the command's business: a failure of it is told of
// the output it stands in for, with where it was.
FileError SoundWriter::ScratchFailure(const FileError& error) const {
    const std::string output = path_ == kStandardStream ? "standard output" : path_;
    return FileError(output, std::string(error.what()) + " (a scratch file in " + error.path() +
                                 " holds the sound before it is copied to a pipe; set TMPDIR to a folder with room)");
}

void SoundWriter::CheckScratch() const {
    if (!scratch_) return;
    try {
        scratch_->ThrowIfFailed();
    } catch (const FileError& error) {
        throw ScratchFailure(error);
    }
}

SoundWriter::~SoundWriter() {
    if (file_ != nullptr) sf_close(file_);
}

void SoundWriter::Write(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    samplesWritten_ += samples.size();
    if (sampleLimit_ && samplesWritten_ > *sampleLimit_) throw FileError(path_, kPastFourGib);
    const auto count = static_cast<sf_count_t>(samples.size());
    const sf_count_t written = sf_write_short(file_, samples.data(), count);
    CheckScratch();
    output_.ThrowIfFailed();
    if (written != count) throw FileError(path_, "cannot write: " + LibraryProblem(file_));
}

void SoundWriter::Close() {
    const int closed = sf_close(std::exchange(file_, nullptr));
    CheckScratch();
    output_.ThrowIfFailed();
    if (closed != 0) throw FileError(path_, "cannot write: " + std::string(sf_error_number(closed)));
    if (scratch_) output_.CopyFrom(*scratch_);
}

}  // namespace pelorin::pipeline
