#include "pipeline/core/gain.h"

#include <algorithm>
#include <cmath>

namespace pelorin::pipeline {

Gain::Gain(double decibels) : factor_(std::pow(10.0, decibels / 20.0)), unity_(decibels == 0.0) {}

std::span<const std::int16_t> Gain::Apply(std::span<const std::int16_t> samples) {
    if (unity_) return samples;
    output_.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double scaled = static_cast<double>(samples[i]) * factor_;
        // std::round takes halves away from zero, as the rest of the
        // command's conversions do.
        const double rounded = std::round(scaled);
        const double clipped = std::clamp(rounded, -32768.0, 32767.0);
        if (clipped != rounded) ++clipped_;
        output_[i] = static_cast<std::int16_t>(clipped);
    }
    return output_;
}

}  // namespace pelorin::pipeline
