// How the command turns what it reads into the encoder's 16-bit samples. The
// Python module and the web page include this too, so that all three give a
// file the same frames.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace pelorin::pipeline {

// A sample at full scale 1.0 (as libsndfile gives every format, 16-bit ones
// exactly as value / 32768) rounded to the nearest 16-bit value, halves away
// from zero, and clipped.
inline std::int16_t ToSixteenBits(double value) {
    const double scaled = std::round(value * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// The mean of one sample frame's channels, rounded to nearest with halves
// away from zero (the mean of 1 and 2 is 2, of -1 and -2 is -2), in integers.
inline std::int16_t MeanOf(std::span<const std::int16_t> values) {
    long long sum = 0;
    for (const std::int16_t value : values) sum += value;
    // Rounding |sum| / count to nearest, halves up, then restoring the sign,
    // rounds halves away from zero; the mean of 16-bit values cannot overflow.
    const auto count = static_cast<long long>(values.size());
    const long long magnitude = (2 * std::llabs(sum) + count) / (2 * count);
    return static_cast<std::int16_t>(sum < 0 ? -magnitude : magnitude);
}

// The mean of each of frames sample frames of channels interleaved samples,
// as MeanOf gives it, into mono. Stereo, the commonest mix, has a loop of its
// own: with the count known the division is a shift and the loop runs in
// vector lanes, where MeanOf's division by a count held in a variable costs
// more than reading the samples.
inline void MixDown(const std::int16_t* channelFrames, std::size_t frames, std::size_t channels,
                    std::int16_t* mono) {
    if (channels != 2) {
        for (std::size_t n = 0; n < frames; ++n) mono[n] = MeanOf({channelFrames + n * channels, channels});
        return;
    }
    for (std::size_t n = 0; n < frames; ++n) {
        const std::int32_t sum = channelFrames[2 * n] + channelFrames[2 * n + 1];
        // MeanOf's (2 |sum| + 2) / 4.
        const std::int32_t magnitude = ((sum < 0 ? -sum : sum) + 1) >> 1;
        mono[n] = static_cast<std::int16_t>(sum < 0 ? -magnitude : magnitude);
    }
}

}  // namespace pelorin::pipeline
