// The ear model on signals whose answer is known: noise well under a tone's
// masking threshold is not heard, the same noise well above it is, noise
// next to the tone is masked more than the same noise far from it, and a
// copy is judged perfect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ear_model.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

std::vector<double> Tone(double hz, double amplitude, std::size_t count) {
    std::vector<double> tone(count);
    for (std::size_t n = 0; n < count; ++n) tone[n] = amplitude * std::sin(2.0 * kPi * hz * n / kRate);
    return tone;
}

// Noise in a band around centre (about 100 Hz wide), of the given rms: a sum
// of sines at random phases.
std::vector<double> BandNoise(double centre, double rms, std::size_t count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
    constexpr int kPartials = 20;
    std::vector<double> noise(count, 0.0);
    for (int p = 0; p < kPartials; ++p) {
        const double hz = centre - 50.0 + 100.0 * p / kPartials;
        const double start = phase(random);
        for (std::size_t n = 0; n < count; ++n) noise[n] += std::sin(2.0 * kPi * hz * n / kRate + start);
    }
    const double scale = rms / std::sqrt(kPartials / 2.0);
    for (double& value : noise) value *= scale;
    return noise;
}

std::vector<std::int16_t> Rounded(const std::vector<double>& signal) {
    std::vector<std::int16_t> out(signal.size());
    for (std::size_t n = 0; n < signal.size(); ++n) out[n] = static_cast<std::int16_t>(std::lround(signal[n]));
    return out;
}

// The tone alone, judged against the tone with the noise added.
pelorin::ear::Judgement ToneWithNoise(double noiseHz, double noiseRms) {
    const std::size_t count = 2 * static_cast<std::size_t>(kRate);
    const std::vector<double> tone = Tone(1000.0, 10000.0, count);
    const std::vector<double> noise = BandNoise(noiseHz, noiseRms, count);
    std::vector<double> noisy(count);
    for (std::size_t n = 0; n < count; ++n) noisy[n] = tone[n] + noise[n];
    const std::vector<std::int16_t> original = Rounded(tone);
    const std::vector<std::int16_t> coded = Rounded(noisy);
    return pelorin::ear::Judge(original.data(), coded.data(), count, kRate);
}

TEST(EarModel, NoiseUnderATonesMaskIsNotHeardAndAboveItIs) {
    // The tone's rms is about 7071: noise 27 dB under it, beside it, lies
    // under its mask; the same noise 27 dB louder, as loud as the tone, lies
    // above it.
    const pelorin::ear::Judgement masked = ToneWithNoise(1000.0, 300.0);
    const pelorin::ear::Judgement heard = ToneWithNoise(1000.0, 7000.0);
    EXPECT_LT(masked.totalNmrDb, -20.0);
    EXPECT_GT(heard.totalNmrDb, masked.totalNmrDb + 15.0);
    EXPECT_GT(masked.grade, -0.05);
    EXPECT_LT(heard.grade, -2.0);
    EXPECT_EQ(masked.disturbedFrames, 0.0);
    EXPECT_GT(heard.disturbedFrames, 0.9);
    EXPECT_LT(masked.noiseLoudness * 10.0, heard.noiseLoudness);
}

TEST(EarModel, NoiseBesideTheToneIsMaskedAndFarFromItIsNot) {
    // The same noise, 27 dB under the tone: masked a tenth of an octave
    // above it, heard three octaves above.
    const pelorin::ear::Judgement beside = ToneWithNoise(1100.0, 300.0);
    const pelorin::ear::Judgement far = ToneWithNoise(8000.0, 300.0);
    EXPECT_LT(beside.totalNmrDb + 30.0, far.totalNmrDb);
    EXPECT_GT(beside.grade, -0.05);
    EXPECT_LT(far.grade, -2.0);
}

TEST(EarModel, ACopyIsPerfect) {
    const std::size_t count = static_cast<std::size_t>(kRate);
    const std::vector<std::int16_t> tone = Rounded(Tone(440.0, 8000.0, count));
    const pelorin::ear::Judgement copy = pelorin::ear::Judge(tone.data(), tone.data(), count, kRate);
    EXPECT_GT(copy.frames, 0u);
    EXPECT_EQ(copy.noiseLoudness, 0.0);
    EXPECT_GT(copy.grade, -0.01);
}

}  // namespace
