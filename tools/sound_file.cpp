#include "sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <sstream>

#include "tool_error.h"

namespace pelorin::tool {
namespace {

// libsndfile reports a failed open through one process-wide error slot, so
// opening and reading that slot must not overlap between worker threads.
std::mutex openMutex;

std::string LibraryProblem(SNDFILE* file) {
    std::string text = sf_strerror(file);
    if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string Extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // libsndfile lists one extension per format; these are the other common ones.
    if (extension == "aif") return "aiff";
    if (extension == "ogg") return "oga";
    if (extension == "mp3") return "m1a";
    return extension;
}

// libsndfile reads whatever a cut-short file still holds, and only notes in
// its log that the sample chunk ("data" in WAV, "SSND" in AIFF) is shorter
// than its header says: "data : 88200 (should be 44078)". Writers that
// stream leave a placeholder length (0 or all ones), which is no damage.
std::string CutShortProblem(SNDFILE* file) {
    char log[1 << 14] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string chunk, colon, should, be;
        long long promised = 0, held = 0;
        char open = 0;
        if (!(words >> chunk >> colon >> promised >> open >> should >> be >> held)) continue;
        if ((chunk != "data" && chunk != "SSND") || colon != ":" || should != "should") continue;
        if (promised <= held || promised == 0 || promised >= 0x7FFFFFFF) continue;
        return "cut short: the header promises " + std::to_string(promised) + " bytes of samples, the file holds " +
               std::to_string(held);
    }
    return "";
}

// 16-bit samples are exact: libsndfile reads them as value / 32768.
std::int16_t ToSixteenBits(double value) {
    const double scaled = std::round(value * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

Sound ReadSound(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) throw FileError(path, SystemProblem(errno));
    if (S_ISDIR(info.st_mode)) throw FileError(path, "is a directory");
    if (S_ISREG(info.st_mode) && info.st_size == 0) throw FileError(path, "empty file, not a sound file");

    // Opened here rather than by libsndfile, so that a slow source (a pipe)
    // blocks only this file and not the lock below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(path, SystemProblem(errno));
    SF_INFO format{};
    SNDFILE* file = nullptr;
    {
        std::lock_guard lock(openMutex);
        // The descriptor stays ours to close, whether or not the open works.
        file = sf_open_fd(fd, SFM_READ, &format, SF_FALSE);
        if (file == nullptr) {
            const std::string problem = LibraryProblem(nullptr);
            close(fd);
            throw FileError(path, "not a sound file libsndfile can read: " + problem);
        }
    }
    if (format.channels < 1 || format.samplerate < 1) {
        sf_close(file);
        close(fd);
        throw FileError(path, "names no channels or no sample rate");
    }
    if (const std::string problem = CutShortProblem(file); !problem.empty()) {
        sf_close(file);
        close(fd);
        throw FileError(path, problem);
    }

    Sound sound;
    sound.rate = format.samplerate;
    sound.channels = format.channels;
    const auto channels = static_cast<std::size_t>(format.channels);
    // Read as doubles at full scale 1.0, which libsndfile gives for every
    // format: read as 16-bit integers, floating-point files would come in
    // unscaled (1.0 as 1), or scaled to their own peak.
    constexpr sf_count_t kChunkFrames = 1 << 14;
    std::vector<double> chunk(static_cast<std::size_t>(kChunkFrames) * channels);
    sf_count_t framesRead = 0;
    for (;;) {
        const sf_count_t got = sf_readf_double(file, chunk.data(), kChunkFrames);
        if (got <= 0) break;
        const std::size_t values = static_cast<std::size_t>(got) * channels;
        for (std::size_t i = 0; i < values; ++i) sound.samples.push_back(ToSixteenBits(chunk[i]));
        framesRead += got;
    }
    const int error = sf_error(file);
    const std::string problem = error != SF_ERR_NO_ERROR ? LibraryProblem(file) : "";
    sf_close(file);
    close(fd);
    if (error != SF_ERR_NO_ERROR) throw FileError(path, "cannot read: " + problem);
    // A header that promises more than the file holds means a file cut short.
    if (S_ISREG(info.st_mode) && framesRead < format.frames) {
        throw FileError(path, "cut short: " + std::to_string(framesRead) + " of " + std::to_string(format.frames) +
                                  " sample frames");
    }
    return sound;
}

int OutputFormatFor(const std::string& path, int rate) {
    const std::string extension = Extension(path);
    int majorCount = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majorCount, sizeof majorCount);
    for (int i = 0; i < majorCount; ++i) {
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
    throw UsageError(path + ": no sound format for the name; use .wav, .flac, .aiff, .ogg or another libsndfile extension");
}

void WriteSound(int fd, const std::string& path, std::span<const std::int16_t> samples, int rate, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = nullptr;
    {
        std::lock_guard lock(openMutex);
        file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (file == nullptr) throw FileError(path, "cannot write: " + LibraryProblem(nullptr));
    }
    const auto count = static_cast<sf_count_t>(samples.size());
    const sf_count_t written = count == 0 ? 0 : sf_write_short(file, samples.data(), count);
    const std::string problem = written != count ? LibraryProblem(file) : "";
    // The header of most formats is completed on close.
    const int closed = sf_close(file);
    if (written != count) throw FileError(path, "cannot write: " + problem);
    if (closed != 0) throw FileError(path, "cannot write: " + std::string(sf_error_number(closed)));
}

}  // namespace pelorin::tool
