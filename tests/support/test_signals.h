// Deterministic test signals, the same on every compiler and standard
// library: std's distributions are not, so noise comes from a fixed
// generator of our own.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace pelorin::test {

inline std::int16_t ToSample(double value) {
    return static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, value))));
}

inline std::vector<std::int16_t> Sine(std::size_t count, double cyclesPerSample, double amplitude) {
    const double pi = 3.14159265358979323846;
    std::vector<std::int16_t> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        out[n] = ToSample(amplitude * std::sin(2 * pi * cyclesPerSample * static_cast<double>(n)));
    }
    return out;
}

// A 64-bit linear congruential generator (Knuth's MMIX constants).
class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    // Uniform in [0, 1).
    double Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    int Below(int bound) { return static_cast<int>(Next() * bound); }

private:
    std::uint64_t state_;
};

// Near-Gaussian white noise: the sum of four uniforms, scaled to deviation.
inline std::vector<std::int16_t> Noise(std::size_t count, double deviation, std::uint64_t seed) {
    Lcg random(seed);
    std::vector<std::int16_t> out(count);
    for (auto& sample : out) {
        // Four uniforms have variance 4/12, hence the factor sqrt(3).
        const double centred = random.Next() + random.Next() + random.Next() + random.Next() - 2.0;
        sample = ToSample(centred * std::sqrt(3.0) * deviation);
    }
    return out;
}

// Runs of silence, tiny levels, full-scale squares and steps, sines and
// noise of every size, in random order and length: every predictor, shift
// and clipping path of the encoder.
inline std::vector<std::int16_t> Hostile(std::size_t count, std::uint64_t seed) {
    Lcg random(seed);
    std::vector<std::int16_t> out;
    out.reserve(count + 600);
    while (out.size() < count) {
        const std::size_t length = static_cast<std::size_t>(1 + random.Below(400));
        const int kind = random.Below(6);
        const double amplitude = 1.0 + random.Next() * 33000.0;
        const double rate = random.Next() * 0.5;
        for (std::size_t n = 0; n < length; ++n) {
            const double t = static_cast<double>(n);
            switch (kind) {
                case 0: out.push_back(0); break;
                case 1: out.push_back(static_cast<std::int16_t>(random.Below(19) - 9)); break;
                case 2: out.push_back((n / 7) % 2 ? 32767 : -32768); break;
                case 3: out.push_back(ToSample(amplitude * std::sin(rate * t))); break;
                case 4: out.push_back(ToSample((random.Next() * 2 - 1) * amplitude)); break;
                default: out.push_back(ToSample(amplitude * std::sin(0.0005 * t * t))); break;
            }
        }
    }
    out.resize(count);
    return out;
}

}  // namespace pelorin::test
