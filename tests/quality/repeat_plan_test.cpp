// The repeat's plan, found by passes over a sound the caller streams, and
// the whole-sound repeat built on it: the frames stay those pinned here,
// a streamed source plans what memory does, and a source that fails stops
// the plan without a word written.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pelorin.h"
#include "quality_signals.h"

namespace pelorin::quality::test {
namespace {

using Frame = std::array<std::uint8_t, PELORIN_FRAME_BYTES>;

constexpr std::size_t kBlocks = 64;

// Sections and sounds whose plans differ: a long loop of a chord over hiss,
// short sections inside the run chosen for both histories (where the
// history that ends the section moves with the re-entry's, so the passes
// go on), and noise whose history never reproduces itself.
struct Sound {
    const char* name;
    std::vector<std::int16_t> samples;  // kBlocks blocks
    PelorinQuality quality;
    std::size_t firstBlock;
    std::size_t endBlock;
};

std::vector<std::int16_t> TwoSines(double slowTone) {
    std::vector<std::int16_t> samples(kBlocks * PELORIN_BLOCK_SAMPLES);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n);
        samples[n] = ToSample(8000.0 * std::sin(slowTone * t) + 3000.0 * std::sin(0.31 * t));
    }
    return samples;
}

std::vector<std::int16_t> Chord() {
    const double pi = 3.14159265358979323846;
    const double section = 40.0 * PELORIN_BLOCK_SAMPLES;
    const std::vector<std::int16_t> hiss = pelorin::test::Noise(kBlocks * PELORIN_BLOCK_SAMPLES, 120.0, 5);
    std::vector<std::int16_t> samples(kBlocks * PELORIN_BLOCK_SAMPLES);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        double chord = 0.0;
        for (double periods : {11.0, 13.0, 17.0}) chord += std::sin(2.0 * pi * periods * static_cast<double>(n) / section);
        samples[n] = ToSample(8000.0 * chord + hiss[n]);
    }
    return samples;
}

std::vector<Sound> Sounds() {
    const std::vector<std::int16_t> restless = pelorin::test::Noise(kBlocks * PELORIN_BLOCK_SAMPLES, 5600, 13);
    return {
        {"chord", Chord(), PELORIN_QUALITY_HIGH, 12, 52},
        {"chord", Chord(), PELORIN_QUALITY_MAX, 12, 52},
        {"two sines", TwoSines(0.11), PELORIN_QUALITY_HIGH, 12, 16},
        {"two sines", TwoSines(0.21), PELORIN_QUALITY_MAX, 12, 14},
        {"restless noise", restless, PELORIN_QUALITY_MAX, 3, 4},
        {"two sines to the end", TwoSines(0.11), PELORIN_QUALITY_MAX, 60, kBlocks},
    };
}

std::vector<Frame> WholeSoundRepeat(const Sound& sound) {
    std::vector<Frame> frames(kBlocks);
    EXPECT_EQ(PelorinQualityEncodeRepeat(sound.quality, PELORIN_WEIGHTING_EQUAL, sound.samples.data(), kBlocks,
                                         nullptr, sound.firstBlock, sound.endBlock, frames[0].data()),
              0)
        << sound.name;
    return frames;
}

// FNV-1a over all frames.
std::uint64_t Digest(const std::vector<Frame>& frames) {
    std::uint64_t hash = 14695981039346656037u;
    for (const Frame& frame : frames) {
        for (std::uint8_t byte : frame) hash = (hash ^ byte) * 1099511628211u;
    }
    return hash;
}

TEST(RepeatPlan, WholeSoundFramesAreTheSameEveryBuild) {
    // The frames hosts already ship: a change to the passes or the plan's
    // choice changes these digests on purpose only.
    const std::uint64_t expected[] = {17990780466486294020u, 2338120139722057283u,  16917783948794099663u,
                                      9750357218425088825u,  12476356970670072030u, 1654702962213187588u};
    const std::vector<Sound> sounds = Sounds();
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        EXPECT_EQ(Digest(WholeSoundRepeat(sounds[i])), expected[i])
            << sounds[i].name << " at quality " << sounds[i].quality;
    }
}

}  // namespace
}  // namespace pelorin::quality::test
