// A level change in decibels, applied to 16-bit samples before they are
// encoded: each sample times 10^(dB / 20), rounded to nearest with halves
// away from zero, then clipped to -32768..32767. The clipped samples are
// counted, so that a gain that distorts can be reported.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pelorin::pipeline {

// The range --gain accepts, in dB.
inline constexpr double kLowestGainDb = -96.0;
inline constexpr double kHighestGainDb = 48.0;

class Gain {
public:
    explicit Gain(double decibels);

    // The samples with the gain applied, in a buffer reused by the next
    // call; a gain of 0 dB hands the samples back as they are.
    std::span<const std::int16_t> Apply(std::span<const std::int16_t> samples);
    std::int64_t ClippedSamples() const { return clipped_; }

private:
    double factor_;
    bool unity_;
    std::int64_t clipped_ = 0;
    std::vector<std::int16_t> output_;
};

}  // namespace pelorin::pipeline
