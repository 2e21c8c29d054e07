// One stream is one channel: which channel of a sound file to encode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound_file.h"

namespace pelorin::tool {

struct ChannelChoice {
    int channel = 0;       // from 1; 0 when none was asked for
    bool downmix = false;  // the mean of all channels
};

// The chosen channel's samples. A file of several channels with no choice,
// or a channel the file lacks, is a FileError naming path.
std::vector<std::int16_t> ChooseChannel(const Sound& sound, const ChannelChoice& choice, const std::string& path);

}  // namespace pelorin::tool
