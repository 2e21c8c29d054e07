// Signals for the quality encoder's tests: ordinary ones and the extremes
// where clipping, rounding and the decoder's clamping all come into play.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pelorin.h"

namespace pelorin::quality::test {

struct Signal {
    std::string name;
    std::vector<std::int16_t> samples;  // a whole number of blocks
};

inline std::int16_t ToSample(double value) {
    return static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, value))));
}

// A few of everything, blocks long each.
inline std::vector<Signal> TestSignals(int blocks) {
    const std::size_t count = static_cast<std::size_t>(blocks) * PELORIN_BLOCK_SAMPLES;
    std::vector<Signal> signals;
    std::mt19937 rng(20240517);
    auto add = [&](std::string name, auto generate) {
        Signal signal{std::move(name), std::vector<std::int16_t>(count)};
        for (std::size_t n = 0; n < count; ++n) signal.samples[n] = generate(n);
        signals.push_back(std::move(signal));
    };
    std::uniform_int_distribution<int> full(-32768, 32767);
    add("full-scale noise", [&](std::size_t) { return static_cast<std::int16_t>(full(rng)); });
    std::normal_distribution<double> step(0.0, 400.0);
    double walk = 0.0;
    add("random walk", [&](std::size_t) {
        walk = std::fmax(-32768.0, std::fmin(32767.0, 0.995 * walk + step(rng)));
        return ToSample(walk);
    });
    add("tones and hiss", [&](std::size_t n) {
        const double t = static_cast<double>(n) / 44100.0;
        const double tone = 12000.0 * std::sin(2 * 3.14159265358979 * 440.0 * t) +
                            6000.0 * std::sin(2 * 3.14159265358979 * 3520.0 * t);
        return ToSample(tone * std::exp(-3.0 * std::fmod(t, 0.05) / 0.05) + step(rng) / 40.0);
    });
    // The rails: the decoder clamps, the top code clips, and the predictors
    // overshoot on every edge.
    add("full-scale square", [&](std::size_t n) { return static_cast<std::int16_t>((n / 7) % 2 ? -32768 : 32767); });
    add("alternating rails", [&](std::size_t n) { return static_cast<std::int16_t>(n % 2 ? -32768 : 32767); });
    add("rails and silence", [&](std::size_t n) {
        const std::size_t phase = (n / 28) % 4;
        return static_cast<std::int16_t>(phase == 0 ? 32767 : phase == 2 ? -32768 : 0);
    });
    add("impulses", [&](std::size_t n) { return static_cast<std::int16_t>(n % 37 == 0 ? 32767 : n % 37 == 18 ? -32768 : 0); });
    // Within the finest step's reach: several pairs rebuild it exactly, and
    // the tie goes to predictor 0, which the search does not try first.
    add("quiet tones", [&](std::size_t n) { return ToSample(7.0 * std::sin(static_cast<double>(n) / 9.0)); });
    std::uniform_int_distribution<int> tiny(-2, 2);
    add("near silence", [&](std::size_t) { return static_cast<std::int16_t>(tiny(rng)); });
    std::uniform_int_distribution<int> burst(0, 5);
    int level = 0;
    add("bursts", [&](std::size_t n) {
        // Loud and quiet blocks in random order: the decoder's history swings
        // from the rails to nothing.
        if (n % PELORIN_BLOCK_SAMPLES == 0) level = burst(rng);
        return static_cast<std::int16_t>(level == 0 ? 0 : full(rng) >> (3 * (level - 1)));
    });
    return signals;
}

}  // namespace pelorin::quality::test
