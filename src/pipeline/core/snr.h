// The signal-to-noise ratio of decoded samples, the one computation behind
// every SNR the product reports: the measure of each encode (its report and
// manifest), the seam of a repeated section, and the page's figures through
// its glue.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace pelorin::pipeline {

// 10 log10 of signal energy over error energy, in dB: +infinity for an exact
// copy, -infinity for an error over silence.
inline double SnrDb(double signalEnergy, double errorEnergy) {
    if (errorEnergy == 0) return std::numeric_limits<double>::infinity();
    if (signalEnergy == 0) return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signalEnergy / errorEnergy);
}

// The energies of a sound and of its error (decoded minus sound), summed
// sample by sample in the order given: the sums behind SnrDb of samples, so
// that a pass that adds them among other work gives the very same SNR.
struct SnrSums {
    double signal = 0;
    double error = 0;

    void Add(std::int16_t input, std::int16_t decoded) {
        const double given = input;
        const double difference = decoded - given;
        signal += given * given;
        error += difference * difference;
    }
    double Db() const { return SnrDb(signal, error); }
};

// The SNR of decoded against input, sample for sample (as many as input).
inline double SnrDb(std::span<const std::int16_t> input, std::span<const std::int16_t> decoded) {
    SnrSums sums;
    for (std::size_t i = 0; i < input.size(); ++i) sums.Add(input[i], decoded[i]);
    return sums.Db();
}

}  // namespace pelorin::pipeline
