// One reading of an input as the stream its encoder is given: the chosen
// channel, resampled, after any zeros put before the sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "channels.h"
#include "sound_file.h"

namespace pelorin::tool {

struct StreamShape {
    double ratio = 1;  // stream samples per source sample; 1: no resampling
    std::size_t leadingZeros = 0;
};

using SamplePush = std::function<void(std::span<const std::int16_t>)>;

// Reads reader to its end and hands push the stream a chunk at a time.
void StreamInput(SoundReader& reader, const ChannelPicker& picker, const StreamShape& shape, const std::string& path,
                 const SamplePush& push);

}  // namespace pelorin::tool
