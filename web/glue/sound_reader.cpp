// The page's reading of a sound file: the command's own reader
// (src/pipeline/sound/sound_file.cpp, over libsndfile built for the browser), so
// that a file gives the page the 16-bit samples it gives `pelorin encode`,
// and a file the command refuses is refused with the command's words. The
// page puts the file's bytes in the module's in-memory file system (at
// PelorinWebSoundPath, handing its buffer over rather than copying it), since
// the reader opens a path, as the command does.
//
// Lossy formats are not read here: the page hands those to the browser's own
// decoder, as it says it does.
#include <emscripten/emscripten.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "pipeline/sound/sound_file.h"

namespace {

constexpr const char* kSoundPath = "/sound";

// What a read gave: the samples and their shape, or why there are none.
struct SoundRead {
    std::vector<std::int16_t> interleaved;
    int rate = 0;
    int channels = 0;
    bool lossy = false;  // read by the browser's decoder instead
    std::string problem;
};

// Whether libsndfile would decode the file from a lossy codec. Such a file
// is left to the browser; any problem opening it is left to the reader.
bool IsLossy() {
    SF_INFO format{};
    SNDFILE* file = sf_open(kSoundPath, SFM_READ, &format);
    if (file == nullptr) return false;
    sf_close(file);
    const int major = format.format & SF_FORMAT_TYPEMASK;
    const int subtype = format.format & SF_FORMAT_SUBMASK;
    return major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG || subtype == SF_FORMAT_VORBIS ||
           subtype == SF_FORMAT_OPUS;
}

// Straight into the samples kept: read with room for what the header
// promises (and more as needed), never through a chunk copied after.
void ReadAll(SoundRead& read) {
    pelorin::pipeline::SoundReader reader(kSoundPath);
    read.rate = reader.Rate();
    read.channels = reader.Channels();
    const auto channels = static_cast<std::size_t>(read.channels);
    constexpr std::size_t kLeastFrames = std::size_t{1} << 14;
    std::size_t frames = 0;
    std::size_t room = kLeastFrames;
    if (const auto promised = reader.Frames(); promised && *promised > 0) {
        room = std::max(room, static_cast<std::size_t>(*promised) + 1);
    }
    for (;;) {
        read.interleaved.resize(room * channels);
        const std::size_t got = reader.Read({read.interleaved.data() + frames * channels, (room - frames) * channels});
        if (got == 0) break;
        frames += got;
        if (frames == room) room *= 2;
    }
    read.interleaved.resize(frames * channels);
}

}  // namespace

extern "C" {

// Where the page writes the file to read.
EMSCRIPTEN_KEEPALIVE const char* PelorinWebSoundPath() { return kSoundPath; }

// Reads the sound file at PelorinWebSoundPath, and removes it. Null only when
// memory runs out; else a record to ask with the calls below, freed with
// PelorinWebSoundFree.
EMSCRIPTEN_KEEPALIVE SoundRead* PelorinWebSoundRead() {
    auto* read = new (std::nothrow) SoundRead;
    if (read == nullptr) {
        unlink(kSoundPath);
        return nullptr;
    }
    try {
        if (IsLossy()) {
            read->lossy = true;
        } else {
            ReadAll(*read);
        }
    } catch (const std::bad_alloc&) {
        read->interleaved = {};
        read->problem = "the page ran out of memory for the file";
    } catch (const std::exception& error) {
        // A FileError says what is wrong with the file, without its name.
        read->interleaved = {};
        read->problem = error.what();
    }
    unlink(kSoundPath);
    return read;
}

// Why the file was not read, or an empty text.
EMSCRIPTEN_KEEPALIVE const char* PelorinWebSoundProblem(const SoundRead* read) { return read->problem.c_str(); }
// 1 when the file is lossy and left to the browser's decoder.
EMSCRIPTEN_KEEPALIVE int PelorinWebSoundLossy(const SoundRead* read) { return read->lossy ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int PelorinWebSoundRate(const SoundRead* read) { return read->rate; }
EMSCRIPTEN_KEEPALIVE int PelorinWebSoundChannels(const SoundRead* read) { return read->channels; }
// The sample frames read, and the interleaved 16-bit samples themselves.
EMSCRIPTEN_KEEPALIVE std::size_t PelorinWebSoundFrames(const SoundRead* read) {
    return read->channels > 0 ? read->interleaved.size() / static_cast<std::size_t>(read->channels) : 0;
}
EMSCRIPTEN_KEEPALIVE const std::int16_t* PelorinWebSoundSamples(const SoundRead* read) {
    return read->interleaved.data();
}
EMSCRIPTEN_KEEPALIVE void PelorinWebSoundFree(SoundRead* read) { delete read; }

}  // extern "C"
