// The signal-to-noise ratio every C++ test and benchmark measures: the energy
// of the original over the energy of the decoded samples' error, in dB. One
// definition, so that a figure in a test, a benchmark's table and the
// command's seam measurement (which repeats this sum, in this order) agree to
// the last bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace pelorin::test {

// 10 log10 of the original's energy over the error's, over the original's
// samples (decoded holds at least as many); infinite when they are equal.
inline double SnrDb(std::span<const std::int16_t> original, std::span<const std::int16_t> decoded) {
    double signal = 0, noise = 0;
    for (std::size_t n = 0; n < original.size(); ++n) {
        signal += static_cast<double>(original[n]) * original[n];
        const double error = static_cast<double>(original[n]) - decoded[n];
        noise += error * error;
    }
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(signal / noise);
}

}  // namespace pelorin::test
