// Signals for the quality encoder's tests: ordinary ones and the extremes
// where clipping, rounding and the decoder's clamping all come into play.
// Noise comes from the suite's own generator, so that the signals (and the
// frames pinned by digests) are the same with every standard library.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pelorin.h"
#include "../support/test_signals.h"

namespace pelorin::quality::test {

struct Signal {
    std::string name;
    std::vector<std::int16_t> samples;  // a whole number of blocks
};

using pelorin::test::ToSample;

// A few of everything, blocks long each.
inline std::vector<Signal> TestSignals(int blocks) {
    const std::size_t count = static_cast<std::size_t>(blocks) * PELORIN_BLOCK_SAMPLES;
    std::vector<Signal> signals;
    pelorin::test::Lcg random(20240517);
    auto full = [&] { return random.Below(65536) - 32768; };
    // Near-Gaussian, deviation 400: four uniforms have variance 4/12. Drawn
    // one statement at a time, so that no compiler may reorder the draws.
    auto step = [&] {
        double sum = random.Next();
        for (int k = 1; k < 4; ++k) sum += random.Next();
        return (sum - 2.0) * std::sqrt(3.0) * 400.0;
    };
    auto add = [&](std::string name, auto generate) {
        Signal signal{std::move(name), std::vector<std::int16_t>(count)};
        for (std::size_t n = 0; n < count; ++n) signal.samples[n] = generate(n);
        signals.push_back(std::move(signal));
    };
    add("full-scale noise", [&](std::size_t) { return static_cast<std::int16_t>(full()); });
    double walk = 0.0;
    add("random walk", [&](std::size_t) {
        walk = std::fmax(-32768.0, std::fmin(32767.0, 0.995 * walk + step()));
        return ToSample(walk);
    });
    add("tones and hiss", [&](std::size_t n) {
        const double t = static_cast<double>(n) / 44100.0;
        const double tone = 12000.0 * std::sin(2 * 3.14159265358979 * 440.0 * t) +
                            6000.0 * std::sin(2 * 3.14159265358979 * 3520.0 * t);
        return ToSample(tone * std::exp(-3.0 * std::fmod(t, 0.05) / 0.05) + step() / 40.0);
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
    add("near silence", [&](std::size_t) { return static_cast<std::int16_t>(random.Below(5) - 2); });
    int level = 0;
    add("bursts", [&](std::size_t n) {
        // Loud and quiet blocks in random order: the decoder's history swings
        // from the rails to nothing.
        if (n % PELORIN_BLOCK_SAMPLES == 0) level = random.Below(6);
        return static_cast<std::int16_t>(level == 0 ? 0 : full() >> (3 * (level - 1)));
    });
    // Runs of every kind of extreme in random order and length.
    const std::vector<std::int16_t> hostile = pelorin::test::Hostile(count, 77);
    add("hostile", [&](std::size_t n) { return hostile[n]; });
    return signals;
}

// A loop as a sound designer cuts one: a chord whose notes each fill the
// section (sectionBlocks long) with whole periods, over a hiss that differs
// across the jump, so that only the hiss and the coding tell the two
// entries apart. blocks long.
inline std::vector<std::int16_t> ChordLoop(std::size_t sectionBlocks, std::size_t blocks) {
    const double pi = 3.14159265358979323846;
    const double section = static_cast<double>(sectionBlocks * PELORIN_BLOCK_SAMPLES);
    const std::vector<std::int16_t> hiss = pelorin::test::Noise(blocks * PELORIN_BLOCK_SAMPLES, 120.0, 5);
    std::vector<std::int16_t> samples(blocks * PELORIN_BLOCK_SAMPLES);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        double chord = 0.0;
        for (double periods : {11.0, 13.0, 17.0}) chord += std::sin(2.0 * pi * periods * static_cast<double>(n) / section);
        samples[n] = ToSample(8000.0 * chord + hiss[n]);
    }
    return samples;
}

}  // namespace pelorin::quality::test
