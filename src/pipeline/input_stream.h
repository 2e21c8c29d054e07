// One reading of an input as the stream its encoder is given: the chosen
// channel, resampled, after any zeros put before the sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "channels.h"
#include "resample.h"
#include "sound_file.h"

namespace pelorin::tool {

struct StreamShape {
    double ratio = 1;  // stream samples per source sample; 1: no resampling
    std::size_t leadingZeros = 0;
};

// The stream read a chunk at a time, as its reader asks for it.
class InputStream {
public:
    // reader and picker must outlive the stream; path names the input in errors.
    InputStream(SoundReader& reader, const ChannelPicker& picker, const StreamShape& shape, const std::string& path);

    // The next samples of the stream, in a buffer reused by the next call;
    // empty once the stream has ended.
    std::span<const std::int16_t> Next();

private:
    SoundReader& reader_;
    const ChannelPicker& picker_;
    std::optional<Resampler> resampler_;
    std::vector<std::int16_t> zeros_;  // put before the sound
    bool zerosGiven_ = false;
    std::vector<std::int16_t> interleaved_;
    std::vector<std::int16_t> mono_;
    bool ended_ = false;
};

using SamplePush = std::function<void(std::span<const std::int16_t>)>;

// Reads reader to its end and hands push the stream a chunk at a time.
void StreamInput(SoundReader& reader, const ChannelPicker& picker, const StreamShape& shape, const std::string& path,
                 const SamplePush& push);

}  // namespace pelorin::tool
