// Samples deeper than 16 bits, and floating-point ones, as the command, the
// Python module and the page convert them: rounded to nearest with halves
// away from zero, and clipped so that full scale down is -32768. Checked on
// the values alone and through files libsndfile reads, so that a build
// without the Python module still holds every door's conversion.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/core/sample_conversion.h"
#include "pipeline/sound/sound_file.h"

namespace pelorin::pipeline {
namespace {

TEST(SampleConversion, RoundsHalvesAwayFromZeroAndClipsAtFullScale) {
    struct Case {
        double value;  // at full scale 1.0
        std::int16_t sample;
    };
    const Case cases[] = {
        {-1.0, -32768},          {-1.5, -32768},          {1.0, 32767},          {1.5, 32767},
        {0.5 / 32768, 1},        {-0.5 / 32768, -1},      {1.5 / 32768, 2},      {-2.5 / 32768, -3},
        {2.5 / 32768, 3},        {0.49 / 32768, 0},       {-0.49 / 32768, 0},    {32766.5 / 32768, 32767},
        {-32767.5 / 32768, -32768},
    };
    for (const Case& c : cases) EXPECT_EQ(ToSixteenBits(c.value), c.sample) << "value " << c.value * 32768 << "/32768";
}

class ConvertedFile : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/pelorin-conversion-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override {
        for (const std::string& path : written_) std::remove(path.c_str());
        rmdir(folder_.c_str());
    }

    // A mono WAV of the given subformat holding ints (at full scale 2^31,
    // which a 24-bit file keeps as value >> 8) or floats (at full scale 1.0).
    std::string Write(const std::string& name, int subformat, const std::vector<int>& ints,
                      const std::vector<float>& floats) {
        const std::string path = folder_ + "/" + name;
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | subformat;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (file == nullptr) return path;
        if (!ints.empty()) sf_write_int(file, ints.data(), static_cast<sf_count_t>(ints.size()));
        if (!floats.empty()) sf_write_float(file, floats.data(), static_cast<sf_count_t>(floats.size()));
        sf_close(file);
        written_.push_back(path);
        return path;
    }

    static std::vector<std::int16_t> ReadAll(const std::string& path) {
        SoundReader reader(path);
        std::vector<std::int16_t> samples(64);
        samples.resize(reader.Read(samples));
        return samples;
    }

    std::string folder_;
    std::vector<std::string> written_;
};

TEST_F(ConvertedFile, TwentyFourBitSamplesRoundTiesAwayAndReachTheFloor) {
    // 24-bit values, one 16-bit step being 256 of them: 128 is half a step.
    const std::vector<int> values24 = {-(1 << 23), (1 << 23) - 1, 128, -128, 384, -640, 127, -127, -(1 << 23) + 128};
    const std::vector<std::int16_t> want = {-32768, 32767, 1, -1, 2, -3, 0, 0, -32768};
    std::vector<int> ints;
    for (const int value : values24) ints.push_back(value * 256);  // sf_write_int takes 32-bit full scale
    EXPECT_EQ(ReadAll(Write("deep.wav", SF_FORMAT_PCM_24, ints, {})), want);
}

TEST_F(ConvertedFile, FloatSamplesRoundTiesAwayAndClipAtFullScale) {
    const std::vector<float> values = {-1.0f, 1.0f, -1.25f, 0.5f / 32768, -0.5f / 32768, 2.5f / 32768, -1.5f / 32768};
    const std::vector<std::int16_t> want = {-32768, 32767, -32768, 1, -1, 3, -2};
    EXPECT_EQ(ReadAll(Write("float.wav", SF_FORMAT_FLOAT, {}, values)), want);
}

}  // namespace
}  // namespace pelorin::pipeline
