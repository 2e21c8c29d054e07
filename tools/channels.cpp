/*
 * Reduces interleaved samples to the one channel to encode: ChooseChannel settles the case, and a
 * sound of several channels then goes through Channel, which picks, or Mean, which averages.
 */
#include "channels.h"

#include <cmath>

#include "tool_error.h"

namespace pelorin::tool {
namespace {

std::vector<std::int16_t> Mean(const Sound& sound) {
    const auto channels = static_cast<std::size_t>(sound.channels);
    // The division drops an incomplete last frame.
    std::vector<std::int16_t> mixed(sound.samples.size() / channels);
    for (std::size_t n = 0; n < mixed.size(); ++n) {
        // Stereo samples 3 and 4 sum to 7, and lround takes 3.5 away from zero to 4.
        long sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += sound.samples[n * channels + c];
        // The mean of 16-bit values is a 16-bit value: rounding cannot overflow.
        mixed[n] = static_cast<std::int16_t>(std::lround(static_cast<double>(sum) / static_cast<double>(channels)));
    }
    return mixed;
}

std::vector<std::int16_t> Channel(const Sound& sound, int channel) {
    const auto channels = static_cast<std::size_t>(sound.channels);
    // Channel 2 of a stereo sound has offset 1 and reads samples 1, 3, 5.
    const auto offset = static_cast<std::size_t>(channel - 1);
    std::vector<std::int16_t> chosen(sound.samples.size() / channels);
    for (std::size_t n = 0; n < chosen.size(); ++n) chosen[n] = sound.samples[n * channels + offset];
    return chosen;
}

}  // namespace

std::vector<std::int16_t> ChooseChannel(const Sound& sound, const ChannelChoice& choice, const std::string& path) {
    const std::string count = std::to_string(sound.channels);
    // Comes before the mono return, so that channel 2 of a mono file is refused.
    if (choice.channel > sound.channels) {
        throw FileError(path, "has no channel " + std::to_string(choice.channel) + ", only " + count);
    }
    if (sound.channels == 1) return sound.samples;
    // A channel number wins over downmix when both are set.
    if (choice.channel > 0) return Channel(sound, choice.channel);
    if (choice.downmix) return Mean(sound);
    throw FileError(path, "has " + count + " channels; choose one with --channel N (1 to " + count +
                              ") or mix them with --downmix");
}

}  // namespace pelorin::tool
