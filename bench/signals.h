// Signals for the benchmarks: white noise, a quiet signal and a music-like mix.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace pelorin::bench {

inline std::vector<std::int16_t> Noise(std::size_t count) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<std::int16_t> out(count);
    for (auto& s : out) s = static_cast<std::int16_t>(sample(rng));
    return out;
}

// Room tone: a few units of hiss, so most blocks take the quiet path.
inline std::vector<std::int16_t> Quiet(std::size_t count) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> sample(-5, 5);
    std::vector<std::int16_t> out(count);
    for (auto& s : out) s = static_cast<std::int16_t>(sample(rng));
    return out;
}

// A few decaying harmonic notes over a soft noise floor.
inline std::vector<std::int16_t> MusicLike(std::size_t count) {
    std::mt19937 rng(3);
    std::normal_distribution<double> hiss(0.0, 30.0);
    const double pi = 3.14159265358979323846;
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 554.37};
    std::vector<std::int16_t> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / 44100.0;
        const double noteTime = std::fmod(t, 0.5);
        const double f = notes[static_cast<std::size_t>(t / 0.5) % 5];
        double v = 0;
        for (int h = 1; h <= 4; ++h) v += std::sin(2 * pi * f * h * t) / h;
        v = 9000.0 * v * std::exp(-4.0 * noteTime) + hiss(rng);
        out[n] = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
    return out;
}

}  // namespace pelorin::bench
