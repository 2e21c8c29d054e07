/*
 * The constructor settles how a mono sample is taken, or throws. Pick then only follows that
 * decision, chunk by chunk. It checks no sizes, so channelFrames must hold frames times channels_
 * samples.
 */
#include "pipeline/core/channels.h"

#include <algorithm>
#include <cstdlib>

#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {

ChannelPicker::ChannelPicker(const ChannelChoice& choice, int channels, const std::string& path)
    : channels_(static_cast<std::size_t>(channels)) {
    const std::string count = std::to_string(channels);
    if (choice.channel > channels) {
        throw FileError(path, "has no channel " + std::to_string(choice.channel) + ", only " + count);
    }
    // One channel needs no choice, so a missing choice or a downmix is accepted here.
    if (channels == 1) return;
    // A numbered channel wins over downmix when both are set.
    if (choice.channel > 0) {
        offset_ = static_cast<std::size_t>(choice.channel - 1);
    } else if (choice.downmix) {
        downmix_ = true;
    } else {
        throw UnchosenChannel(path, channels);
    }
}

void ChannelPicker::Pick(std::span<const std::int16_t> channelFrames, std::size_t frames,
                         std::span<std::int16_t> mono) const {
    if (channels_ == 1) {
        std::copy_n(channelFrames.begin(), frames, mono.begin());
    } else if (downmix_) {
        MixDown(channelFrames.data(), frames, channels_, mono.data());
    } else {
        // Channel 2 of a stereo file has offset 1 and reads samples 1, 3, 5.
        for (std::size_t n = 0; n < frames; ++n) mono[n] = channelFrames[n * channels_ + offset_];
    }
}

}  // namespace pelorin::pipeline
