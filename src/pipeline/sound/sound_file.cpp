#include "pipeline/sound/sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "pipeline/sound/libsndfile_access.h"
#include "pipeline/core/sample_conversion.h"
#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
    struct stat info {};
    if (path == kStandardStream || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}
namespace {

// Values a writer that streams leaves in a 32-bit size it cannot go back
// to fill in: all ones, in 32 or 31 bits. Any other size the file does not
// hold means the file was cut short.
bool IsPlaceholderSize(long long size) { return size == 0xFFFFFFFFLL || size == 0x7FFFFFFFLL; }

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

// What a header read through a pipe promises. libsndfile cannot hold it
// against the file's length there, so a pipe cut short would end early
// unnoticed: the count is taken from the header's own size of its sample
// chunk (data, SSND, or AU's Data Size), and checked at the end. A size a
// streaming writer leaves as a placeholder promises nothing.
std::optional<std::int64_t> PipePromise(SNDFILE* file, const SF_INFO& format) {
    char log[1 << 14] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    std::optional<long long> chunkBytes;
    for (std::string line; std::getline(lines, line) && !chunkBytes;) {
        std::istringstream words(line);
        std::string name, colon;
        long long value = 0;
        words >> name >> colon;
        if (name == "Data" && colon == "Size") words >> colon;
        if (!(words >> value) || colon != ":") continue;
        if (name == "data" || name == "SSND" || name == "Data") chunkBytes = value;
    }
    if (!chunkBytes || IsPlaceholderSize(*chunkBytes) || format.frames == SF_COUNT_MAX) return std::nullopt;
    if ((format.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_W64) return format.frames;
    // W64's chunk size counts its own 24-byte header; libsndfile, with no
    // file length to go by, gives no usable count of its own.
    int sampleBytes = 0;
    switch (format.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: sampleBytes = 1; break;
        case SF_FORMAT_PCM_16: sampleBytes = 2; break;
        case SF_FORMAT_PCM_24: sampleBytes = 3; break;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: sampleBytes = 4; break;
        case SF_FORMAT_DOUBLE: sampleBytes = 8; break;
        default: return std::nullopt;
    }
    constexpr long long kW64ChunkHeader = 24;
    if (*chunkBytes < kW64ChunkHeader) return std::nullopt;
    return (*chunkBytes - kW64ChunkHeader) / (static_cast<long long>(sampleBytes) * format.channels);
}

// libsndfile's virtual I/O over a regular file's descriptor, each read
// handed to the observer too. Positioned reads (pread), so that the
// descriptor's own offset is never libsndfile's concern.
ObservedSoundFile& Observed(void* data) { return *static_cast<ObservedSoundFile*>(data); }

sf_count_t ObservedLength(void* data) { return static_cast<sf_count_t>(Observed(data).size); }
sf_count_t ObservedSeek(sf_count_t offset, int whence, void* data) {
    ObservedSoundFile& file = Observed(data);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<sf_count_t>(file.position)
                                                 : static_cast<sf_count_t>(file.size);
    if (base + offset < 0) return -1;
    file.position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}
sf_count_t ObservedRead(void* buffer, sf_count_t count, void* data) {
    ObservedSoundFile& file = Observed(data);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = pread(file.fd, bytes + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(file.position + static_cast<std::uint64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    if (done > 0) file.observer(file.position, {bytes, static_cast<std::size_t>(done)});
    file.position += static_cast<std::uint64_t>(done);
    return done;
}
sf_count_t ObservedWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t ObservedTell(void* data) { return static_cast<sf_count_t>(Observed(data).position); }

SF_VIRTUAL_IO kObservedIo{ObservedLength, ObservedSeek, ObservedRead, ObservedWrite, ObservedTell};

// An AIFF's INST chunk names its sustain loop by two markers of its MARK
// chunk; libsndfile gives a marker it cannot find as the marker's number,
// so a missing one is found in its log: the markers' IDs as "Mark ID : N",
// the loop's as "begin : N" and "end : N" after "Sustain".
std::string MarkerProblem(SNDFILE* file) {
    char log[1 << 14] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    std::vector<long long> marks;
    long long begin = -1, end = -1;
    bool sustain = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, second, colon;
        long long value = 0;
        words >> first;
        if (first == "Sustain") sustain = true;
        if (first == "Release") sustain = false;
        if (first == "Mark" && words >> second >> colon >> value && second == "ID") marks.push_back(value);
        if (sustain && (first == "begin" || first == "end") && words >> colon >> value) {
            (first == "begin" ? begin : end) = value;
        }
    }
    if (begin < 0 || end < 0) return "";
    if (marks.empty()) {
        return "the loop the file carries runs between markers " + std::to_string(begin) + " and " +
               std::to_string(end) + ", but the file has no markers (a MARK chunk) to place them";
    }
    for (const long long id : {begin, end}) {
        if (std::find(marks.begin(), marks.end(), id) == marks.end()) {
            return std::string("the loop the file carries ") + (id == begin ? "starts" : "ends") + " at marker " +
                   std::to_string(id) + ", which its MARK chunk does not hold";
        }
    }
    return "";
}

}  // namespace

SoundReader::SoundReader(const std::string& path, ByteObserver observer) : path_(path) {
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
    Open(std::move(observer));
}

SoundReader::SoundReader(UniqueFd pipe, const std::string& name) : path_(name), fd_(std::move(pipe)) {
    if (!fd_.Valid()) throw FileError(path_, SystemProblem(EBADF));
    Open({});
}

void SoundReader::Open(ByteObserver observer) {
    struct stat opened {};
    regularFile_ = fstat(fd_.Get(), &opened) == 0 && S_ISREG(opened.st_mode);

    SF_INFO format{};
    {
        std::lock_guard lock(LibsndfileOpenLock());
        // libsndfile closes the descriptor it gets even when the open fails,
        // so it gets a copy of its own, which it closes with the file; an
        // observed file it reads through ours.
        if (observer && regularFile_) {
            observed_ = std::make_unique<ObservedSoundFile>(
                ObservedSoundFile{fd_.Get(), static_cast<std::uint64_t>(opened.st_size), 0, std::move(observer)});
            file_.reset(sf_open_virtual(&kObservedIo, SFM_READ, &format, observed_.get()));
        } else {
            file_.reset(sf_open_fd(dup(fd_.Get()), SFM_READ, &format, SF_TRUE));
        }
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
    const int major = format.format & SF_FORMAT_TYPEMASK;
    if (!regularFile_ && major == SF_FORMAT_CAF) {
        // libsndfile seeks to a CAF file's data, which a pipe cannot do, and
        // then reads no samples at all.
        throw FileError(path_, "CAF cannot be read through a pipe (libsndfile must seek in it); name the file");
    }
    if (const std::string problem = HeaderProblem(file_.get()); !problem.empty()) throw FileError(path_, problem);
    rate_ = format.samplerate;
    channels_ = format.channels;
    promisedFrames_ = format.frames;
    if (!regularFile_) pipePromise_ = PipePromise(file_.get(), format);
    // 16-bit samples need no conversion; every other format is read at full
    // scale 1.0, which libsndfile gives for all of them (read as 16-bit
    // integers, floating-point files would come in unscaled or scaled to
    // their own peak, and deeper ones truncated rather than rounded).
    sixteenBit_ = (format.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    // libsndfile gives a loop's end as the sample after its last: it reads
    // a smpl chunk's End, the last sample played, plus one, and writes one
    // less.
    SF_INSTRUMENT instrument{};
    if (sf_command(file_.get(), SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE &&
        instrument.loop_count > 0) {
        const auto& loop = instrument.loops[0];
        const std::string markers = major == SF_FORMAT_AIFF ? MarkerProblem(file_.get()) : "";
        if (!markers.empty()) {
            loopProblem_ = markers;
        } else if (loop.end > loop.start) {
            loop_ = {{loop.start, loop.end}};
        } else if (major != SF_FORMAT_AIFF) {
            // The smpl chunk's End is the last sample played, one before
            // what libsndfile gives: an End of 0xFFFFFFFF comes back as 0.
            char end[16];
            std::snprintf(end, sizeof end, "0x%X", static_cast<unsigned>(loop.end - 1));
            loopProblem_ = "the loop the file carries (start " + std::to_string(loop.start) + ", last sample " +
                           (loop.end == 0 ? std::string(end) : std::to_string(loop.end - 1)) +
                           ") holds no samples: its end is not after its start";
        } else {
            loopProblem_ = "the loop the file carries (start " + std::to_string(loop.start) + ", end " +
                           std::to_string(loop.end) + ") holds no samples: its end marker is not after its start";
        }
    }
    // A WAV's smpl chunk, or an AIFF's markers, often follow the samples,
    // where a reader that cannot seek never looks.
    loopUnseen_ = !regularFile_ && !loop_ && loopProblem_.empty() &&
                  (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF ||
                   major == SF_FORMAT_RF64);
}

std::optional<std::int64_t> SoundReader::Frames() const {
    if (!regularFile_ || promisedFrames_ == SF_COUNT_MAX) return std::nullopt;
    return promisedFrames_;
}

std::size_t SoundReader::Read(std::span<std::int16_t> channelFrames) {
    const std::size_t frames = channelFrames.size() / static_cast<std::size_t>(channels_);
    if (frames == 0) return 0;
    const std::size_t got =
        sixteenBit_ ? static_cast<std::size_t>(
                          sf_readf_short(file_.get(), channelFrames.data(), static_cast<sf_count_t>(frames)))
                    : ReadConverted(channelFrames, frames);
    framesRead_ += static_cast<std::int64_t>(got);
    if (got == 0) CheckEnd();
    return got;
}

std::size_t SoundReader::ReadConverted(std::span<std::int16_t> channelFrames, std::size_t frames) {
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
            channelFrames[done * channels + i] = ToSixteenBits(values[i]);
        }
        done += got;
        if (got < want) break;
    }
    return done;
}

void SoundReader::CheckEnd() const {
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR) throw FileError(path_, "cannot read: " + LibraryProblem(file_.get()));
    if (!regularFile_) {
        if (pipePromise_ && framesRead_ < *pipePromise_) {
            throw FileError(path_, "cut short: " + std::to_string(framesRead_) + " of " +
                                       std::to_string(*pipePromise_) + " sample frames");
        }
        return;
    }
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

}  // namespace pelorin::pipeline
