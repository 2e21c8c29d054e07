#include "sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <sstream>
#include <vector>

#include "atomic_output.h"
#include "tool_error.h"

namespace pelorin::tool {
namespace {

// libsndfile reports a failed open through one process-wide error slot, so
// opening and reading that slot must not overlap between worker threads.
std::mutex openMutex;

// Values a writer that streams leaves in a 32-bit size it cannot go back
// to fill in: all ones, in 32 or 31 bits. Any other size the file does not
// hold means the file was cut short.
bool IsPlaceholderSize(long long size) { return size == 0xFFFFFFFFLL || size == 0x7FFFFFFFLL; }

std::string LibraryProblem(SNDFILE* file) {
    std::string text = sf_strerror(file);
    if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The extension of a file name, or a type named on its own ("wav").
std::string FormatName(const std::string& nameOrType) {
    const std::size_t slash = nameOrType.find_last_of('/');
    const std::size_t dot = nameOrType.find_last_of('.');
    std::string extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        extension = Lowercase(nameOrType.substr(dot + 1));
    } else if (slash == std::string::npos) {
        extension = Lowercase(nameOrType);
    }
    // libsndfile lists one extension per format; these are the other common ones.
    if (extension == "aif") return "aiff";
    if (extension == "ogg") return "oga";
    if (extension == "mp3") return "m1a";
    return extension;
}

// What libsndfile's log says about a header that disagrees with the file.
// libsndfile reads whatever a file still holds and only notes the
// disagreement: "data : 88200 (should be 44078)" for a sample chunk ("data"
// in WAV, "SSND" in AIFF) shorter than its header says, "data : 0" followed
// by the samples it took for an unknown chunk, an AIFF "Offset" past the
// end of its chunk.
std::string HeaderProblem(SNDFILE* file) {
    char log[1 << 14] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    bool emptyData = false;
    long long soundChunkBytes = -1;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, colon, should, be;
        long long value = 0, held = 0;
        char open = 0;
        words >> name >> colon >> value;
        if (colon != ":" || words.fail()) {
            if (emptyData && line.rfind("*** ", 0) == 0) {
                return "the header says it holds no samples, but data follows it";
            }
            continue;
        }
        if (name == "data") emptyData = value == 0;
        if (name == "SSND") soundChunkBytes = value;
        if (name == "Offset" && soundChunkBytes >= 0 && value > soundChunkBytes - 8) {
            return "the sound data offset " + std::to_string(value) + " points past the end of its chunk (" +
                   std::to_string(soundChunkBytes) + " bytes)";
        }
        if (!(words >> open >> should >> be >> held) || open != '(' || should != "should") continue;
        if ((name != "data" && name != "SSND") || value <= held || IsPlaceholderSize(value)) continue;
        return "cut short: the header promises " + std::to_string(value) + " bytes of samples, the file holds " +
               std::to_string(held);
    }
    return "";
}

// Every integer format comes in as value / 2^(bits-1), 16-bit ones exactly.
std::int16_t ToSixteenBits(double value) {
    const double scaled = std::round(value * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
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

SoundReader::SoundReader(const std::string& path) : path_(path) {
    if (path == kStandardStream) {
        fd_ = UniqueFd(dup(STDIN_FILENO));
        path_ = "standard input";
    } else {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) throw FileError(path, SystemProblem(errno));
        if (S_ISDIR(info.st_mode)) throw FileError(path, "is a directory");
        if (S_ISREG(info.st_mode) && info.st_size == 0) throw FileError(path, "empty file, not a sound file");
        // Opened here rather than by libsndfile, so that a slow source (a
        // pipe) blocks only this file and not the lock below.
        fd_ = UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (!fd_.Valid()) throw FileError(path_, SystemProblem(errno));
    struct stat opened {};
    regularFile_ = fstat(fd_.Get(), &opened) == 0 && S_ISREG(opened.st_mode);

    SF_INFO format{};
    {
        std::lock_guard lock(openMutex);
        // libsndfile closes the descriptor it gets even when the open fails,
        // so it gets a copy of its own, which it closes with the file.
        file_.reset(sf_open_fd(dup(fd_.Get()), SFM_READ, &format, SF_TRUE));
        if (file_ == nullptr) {
            const std::string problem = LibraryProblem(nullptr);
            if (!regularFile_) {
                throw FileError(path_, "not a sound file libsndfile can read through a pipe (FLAC, for one, needs "
                                       "a file name): " + problem);
            }
            throw FileError(path_, "not a sound file libsndfile can read: " + problem);
        }
    }
    if (format.channels < 1 || format.samplerate < 1) throw FileError(path_, "names no channels or no sample rate");
    if (const std::string problem = HeaderProblem(file_.get()); !problem.empty()) throw FileError(path_, problem);
    rate_ = format.samplerate;
    channels_ = format.channels;
    promisedFrames_ = format.frames;
    // 16-bit samples need no conversion; every other format is read at full
    // scale 1.0, which libsndfile gives for all of them (read as 16-bit
    // integers, floating-point files would come in unscaled or scaled to
    // their own peak, and deeper ones truncated rather than rounded).
    sixteenBit_ = (format.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

std::optional<std::int64_t> SoundReader::Frames() const {
    if (!regularFile_ || promisedFrames_ == SF_COUNT_MAX) return std::nullopt;
    return promisedFrames_;
}

std::size_t SoundReader::Read(std::span<std::int16_t> interleaved) {
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels_);
    if (frames == 0) return 0;
    const std::size_t got =
        sixteenBit_ ? static_cast<std::size_t>(
                          sf_readf_short(file_.get(), interleaved.data(), static_cast<sf_count_t>(frames)))
                    : ReadConverted(interleaved, frames);
    framesRead_ += static_cast<std::int64_t>(got);
    if (got == 0) CheckEnd();
    return got;
}

std::size_t SoundReader::ReadConverted(std::span<std::int16_t> interleaved, std::size_t frames) {
    // One chunk of doubles at a time, never more than the caller's chunk.
    constexpr std::size_t kConvertValues = 1 << 14;
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t framesPerPass = std::max<std::size_t>(1, kConvertValues / channels);
    std::vector<double>& values = converted_;
    values.resize(std::min(frames, framesPerPass) * channels);
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t want = std::min(frames - done, framesPerPass);
        const auto got =
            static_cast<std::size_t>(sf_readf_double(file_.get(), values.data(), static_cast<sf_count_t>(want)));
        for (std::size_t i = 0; i < got * channels; ++i) {
            if (std::isnan(values[i])) {
                const std::int64_t frame = framesRead_ + static_cast<std::int64_t>(done + i / channels);
                throw FileError(path_, "sample frame " + std::to_string(frame) + ", channel " +
                                           std::to_string(i % channels + 1) + " is not a number");
            }
            interleaved[done * channels + i] = ToSixteenBits(values[i]);
        }
        done += got;
        if (got < want) break;
    }
    return done;
}

void SoundReader::CheckEnd() const {
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR) throw FileError(path_, "cannot read: " + LibraryProblem(file_.get()));
    if (!regularFile_) return;
    // A header that promises more than the file holds, or a stream that
    // never reaches its end (an Ogg file cut short), means a file cut short.
    if (promisedFrames_ == SF_COUNT_MAX) {
        throw FileError(path_, "cut short: the stream stops without its end, after " + std::to_string(framesRead_) +
                                   " sample frames");
    }
    if (framesRead_ < promisedFrames_) {
        throw FileError(path_, "cut short: " + std::to_string(framesRead_) + " of " +
                                   std::to_string(promisedFrames_) + " sample frames");
    }
}

int OutputFormatFor(const std::string& nameOrType, int rate) {
    const std::string extension = FormatName(nameOrType);
    int majorCount = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majorCount, sizeof majorCount);
    for (int i = 0; i < majorCount && !extension.empty(); ++i) {
        SF_FORMAT_INFO major{};
        major.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
        if (major.extension == nullptr || extension != major.extension) continue;
        // 16-bit samples where the format stores samples, else its codec.
        for (int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III}) {
            SF_INFO candidate{};
            candidate.samplerate = rate;
            candidate.channels = 1;
            candidate.format = major.format | subtype;
            if (sf_format_check(&candidate)) return candidate.format;
        }
    }
    throw UsageError(nameOrType +
                     ": no sound format for the name; use .wav, .flac, .aiff, .ogg or another libsndfile extension");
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

SoundWriter::SoundWriter(AtomicOutput& output, const std::string& path, int rate, ContainerChoice format)
    : output_(output), path_(path), sampleLimit_(format.sampleLimit) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format.format;
    std::lock_guard lock(openMutex);
    if (!output.Seekable()) {
        // libsndfile's own handling of pipes, for the formats it can stream.
        // It closes the descriptor it gets even when the open fails, so it
        // gets a copy of its own.
        file_ = sf_open_fd(dup(output.Descriptor()), SFM_WRITE, &info, SF_TRUE);
        if (file_ != nullptr) return;
        scratch_ = std::make_unique<AtomicOutput>(AtomicOutput::Scratch{});
    }
    AtomicOutput& destination = scratch_ ? *scratch_ : output;
    SF_VIRTUAL_IO io{OutputLength, OutputSeek, OutputRead, OutputWrite, OutputTell};
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, &destination);
    if (file_ == nullptr) {
        destination.ThrowIfFailed();
        throw FileError(path_, "cannot write: " + LibraryProblem(nullptr));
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
    if (scratch_) scratch_->ThrowIfFailed();
    output_.ThrowIfFailed();
    if (written != count) throw FileError(path_, "cannot write: " + LibraryProblem(file_));
}

void SoundWriter::Close() {
    const int closed = sf_close(std::exchange(file_, nullptr));
    if (scratch_) scratch_->ThrowIfFailed();
    output_.ThrowIfFailed();
    if (closed != 0) throw FileError(path_, "cannot write: " + std::string(sf_error_number(closed)));
    if (scratch_) output_.CopyFrom(*scratch_);
}

}  // namespace pelorin::tool
