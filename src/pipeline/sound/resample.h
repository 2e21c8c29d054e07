// Sample-rate conversion of one channel through libsoxr's streaming
// interface, a chunk at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <soxr.h>

namespace pelorin::pipeline {

// The largest ratio between two rates that a conversion accepts, either
// way: beyond it one input sample becomes thousands (or a file's worth of
// samples a handful), which is a mistaken rate rather than a conversion.
inline constexpr int kLargestRateRatio = 256;

class Resampler {
public:
    // Rates from 1 Hz whose ratio is within kLargestRateRatio, else a
    // FileError naming path. Rates need not be whole: a repeated section is
    // made whole blocks long by a ratio of lengths.
    Resampler(double fromRate, double toRate, const std::string& path);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // The output for the next chunk of input, in a buffer reused by the
    // next call; an empty input ends the stream and returns what the
    // filter still holds.
    std::span<const std::int16_t> Process(std::span<const std::int16_t> input);

private:
    std::span<const std::int16_t> Drain();

    std::string path_;
    soxr_t soxr_ = nullptr;
    double ratio_;
    std::vector<std::int16_t> output_;
};

}  // namespace pelorin::pipeline
