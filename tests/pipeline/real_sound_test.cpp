// Real recordings through the command's own reading and channel code, the
// encoder and the decoder: short sounds that Debian's sound-theme-freedesktop
// ships as Ogg Vorbis (installed by scripts/setup.sh).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "pipeline/core/channels.h"
#include "pipeline/core/decode_streams.h"
#include "pipeline/core/encode_channel.h"
#include "pipeline/sound/sound_file.h"
#include "../support/snr.h"

namespace pelorin::pipeline {
namespace {

using pelorin::test::SnrDb;

constexpr const char* kSounds = "/usr/share/sounds/freedesktop/stereo/";

struct Recording {
    const char* file;
    double boundDb;  // signal-to-noise, 2 to 3 dB under the measured figure in the comment
};

// The file's channels mixed, read as the command reads them.
std::vector<std::int16_t> ReadMono(const std::string& path) {
    SoundReader reader(path);
    const ChannelPicker picker({0, true}, reader.Channels(), path);
    std::vector<std::int16_t> channelFrames(4096 * static_cast<std::size_t>(reader.Channels()));
    std::vector<std::int16_t> mono;
    while (const std::size_t got = reader.Read(channelFrames)) {
        mono.resize(mono.size() + got);
        picker.Pick(channelFrames, got, std::span(mono).last(got));
    }
    return mono;
}

// Measured with the 16-bit integer decoder. The standard encoder's frames
// assume a decoder that keeps its outputs unrounded, so the rounding of each
// prediction costs dialog-information almost 3 dB (49.9 dB before); the
// others lose less than 0.1 dB.
TEST(RealSound, RecordingsComeBackClosely) {
    const Recording recordings[] = {
        {"bell.oga", 32},                   // measured 34.4
        {"dialog-information.oga", 45},     // 47.1
        {"complete.oga", 21},               // 23.4
        {"phone-incoming-call.oga", 48.5},  // 50.9
    };
    for (const Recording& recording : recordings) {
        const std::string path = std::string(kSounds) + recording.file;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing: run scripts/setup.sh";
        const std::vector<std::int16_t> mono = ReadMono(path);
        ASSERT_GT(mono.size(), 1000u) << path;
        std::vector<std::uint8_t> frames;
        const EncodeOptions options;
        ChannelEncoder encoder(options, path, [&](std::span<const std::uint8_t> some) {
            frames.insert(frames.end(), some.begin(), some.end());
        });
        encoder.Push(mono);
        encoder.Finish();
        FrameReader reader(frames);
        std::vector<std::int16_t> decoded;
        DecodeStreams(reader, [&](std::span<const std::int16_t> some) { decoded.insert(decoded.end(), some.begin(), some.end()); });
        // The last block is padded with zeros.
        ASSERT_EQ(decoded.size(), (mono.size() + 27) / 28 * 28) << path;
        const double snr = SnrDb(mono, decoded);
        EXPECT_GE(snr, recording.boundDb) << path;
    }
}

}  // namespace
}  // namespace pelorin::pipeline
