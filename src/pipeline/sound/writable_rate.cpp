/*
 * Runs a short mono trial encode at the requested rate and, if that fails, repeats the trial at
 * each common rate to word the SettingError. libsndfile reaches the callbacks' state through the
 * Discard passed as user data; each trial has its own, so no trial affects another.
 */
#include "pipeline/sound/writable_rate.h"

#include <sndfile.h>

#include <string>

#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {
namespace {

// libsndfile's virtual I/O over nothing: writes succeed and are dropped, and
// the position moves as a file's would.
struct Discard {
    sf_count_t position = 0;
    sf_count_t length = 0;
};

Discard& Of(void* data) { return *static_cast<Discard*>(data); }

sf_count_t Length(void* data) { return Of(data).length; }
// Moves only the position; length grows in Write alone. After 100 bytes, a seek to 0 and a 44-byte
// header rewrite leave position 44 and length 100.
sf_count_t Seek(sf_count_t offset, int whence, void* data) {
    Discard& sink = Of(data);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? sink.position : sink.length;
    sink.position = base + offset;
    return sink.position;
}
sf_count_t Read(void*, sf_count_t, void*) { return 0; }
sf_count_t Write(const void*, sf_count_t count, void* data) {
    Discard& sink = Of(data);
    sink.position += count;
    if (sink.position > sink.length) sink.length = sink.position;
    return count;
}
sf_count_t Tell(void* data) { return Of(data).position; }

bool CanWrite(int format, int rate) {
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    Discard sink;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (file == nullptr) return false;
    // Some encoders start, and fail, on the first samples.
    const short silence[64] = {};
    const bool written = sf_write_short(file, silence, 64) == 64;
    // Closed before the results are combined, so a failed write still releases the handle. Closing
    // can call the callbacks again, so sink must outlive file.
    const bool closed = sf_close(file) == 0;
    return written && closed;
}

std::string FormatName(int format) {
    SF_FORMAT_INFO major{};
    // The mask drops the sample encoding and byte order bits, leaving the container type that the
    // lookup matches.
    major.format = format & SF_FORMAT_TYPEMASK;
    const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name != nullptr;
    return named ? major.name : "this format";
}

// The usual rates of sound files, to tell which of them a format takes.
constexpr int kCommonRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

}  // namespace

void CheckWritableRate(int format, int rate) {
    if (CanWrite(format, rate)) return;
    std::string problem = "libsndfile cannot write " + FormatName(format) + " at " + std::to_string(rate) + " Hz";
    std::string taken;
    for (int common : kCommonRates) {
        if (!CanWrite(format, common)) continue;
        taken += (taken.empty() ? "" : ", ") + std::to_string(common);
    }
    // An empty list means that every common rate failed too, so the advice turns to the format.
    problem += taken.empty() ? "; choose another format" : "; it takes rates such as " + taken;
    throw SettingError("rate", std::to_string(rate), problem);
}

}  // namespace pelorin::pipeline
