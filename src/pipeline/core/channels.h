// One stream is one channel: which channel of a sound file to encode, taken
// from its multichannel sample frames a chunk at a time.
#pragma once

#include "pipeline/core/sample_conversion.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pelorin::pipeline {

struct ChannelChoice {
    int channel = 0;       // from 1; 0 when none was asked for
    bool downmix = false;  // the mean of all channels
};

class ChannelPicker {
public:
    // A file of several channels with no choice is an UnchosenChannel, a
    // channel the file lacks a FileError, each naming path.
    ChannelPicker(const ChannelChoice& choice, int channels, const std::string& path);

    // The chosen channel of frames multichannel sample frames (channelFrames,
    // a sample of each channel in turn), into mono (at least frames long).
    // Of a mono sound the frames are the channel: Pick is not needed there
    // (see PassesThrough), and copies them.
    void Pick(std::span<const std::int16_t> channelFrames, std::size_t frames, std::span<std::int16_t> mono) const;
    // True when the sound has one channel, so that its frames are the stream.
    bool PassesThrough() const { return channels_ == 1; }

private:
    std::size_t channels_;
    std::size_t offset_ = 0;
    bool downmix_ = false;
};

}  // namespace pelorin::pipeline
