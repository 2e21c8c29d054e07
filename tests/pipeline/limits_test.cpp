// The limits the pipeline puts on what it is given, each tested on both
// sides of its edge: how far apart two rates may be resampled, and how large
// a manifest or batch file may be.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "pipeline/core/small_file.h"
#include "pipeline/core/pipeline_error.h"
#include "pipeline/sound/resample.h"

namespace pelorin::pipeline {
namespace {

TEST(ResampleLimit, RatesUpToTheLargestRatioApartInEitherDirection) {
    struct Case {
        double from;
        double to;
        bool accepted;
    };
    const double most = kLargestRateRatio;
    const Case cases[] = {
        {1000, 1000 * most, true},       {1000 * most, 1000, true},   // exactly the ratio, up and down
        {1000, 1000 * most + 1, false},  {1000 * most + 1, 1000, false},  // just past it
        {44100, 100, false},             {100, 44100, false},         // 441 times apart
        {44100, 22050, true},            {8000, 48000, true},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(Resampler(c.from, c.to, "a.wav")) << c.from << " Hz to " << c.to << " Hz";
            continue;
        }
        try {
            Resampler(c.from, c.to, "a.wav");
            ADD_FAILURE() << c.from << " Hz to " << c.to << " Hz was accepted";
        } catch (const FileError& error) {
            EXPECT_NE(std::string(error.what()).find("more than 256 times apart"), std::string::npos) << error.what();
        }
    }
}

TEST(SmallFileLimit, AFileOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
    char folder[] = "/tmp/pelorin-small-file-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/batch.json";
    constexpr std::uint64_t kLimit = 100;
    for (const std::uint64_t size : {kLimit - 1, kLimit, kLimit + 1}) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string text(static_cast<std::size_t>(size), 'x');
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        if (size <= kLimit) {
            EXPECT_EQ(ReadSmallFile(path, "batch file", kLimit, false), text) << size << " bytes";
        } else {
            EXPECT_THROW(ReadSmallFile(path, "batch file", kLimit, false), FileError) << size << " bytes";
        }
    }
    std::remove(path.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace pelorin::pipeline
