// The seam a repeated section leaves, as the command measures it, against a
// player loop: the stream decoded to the section's end, then the section's
// first blocks again with the history carried on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "pipeline/core/encode_channel.h"
#include "encode/seam_probe.h"
#include "../support/snr.h"

namespace pelorin::tool {
namespace {

std::vector<std::int16_t> Sweep(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n);
        samples[n] = static_cast<std::int16_t>(std::lround(9000 * std::sin(0.02 * t + 0.0002 * t * t)));
    }
    return samples;
}

// The SNR of count decoded samples from at, against input.
double Snr(const std::vector<std::int16_t>& input, const std::vector<std::int16_t>& decoded, std::size_t at) {
    return test::SnrDb(input, std::span(decoded).subspan(at));
}

TEST(SeamProbe, MeasuresWhatAPlayerLoopHears) {
    // 20 blocks, the last padded with 9 zeros.
    const std::vector<std::int16_t> samples = Sweep(20 * PELORIN_BLOCK_SAMPLES - 9);
    struct Case {
        std::size_t firstBlock, endBlock, measured;
    };
    for (const Case c : {Case{3, 11, 4}, Case{0, 2, 2}, Case{17, 20, 3}, Case{5, 6, 1}}) {
        pipeline::RepeatSection section;
        section.firstBlock = c.firstBlock;
        section.endBlock = c.endBlock;
        SeamProbe probe(section);
        std::vector<std::uint8_t> frames;
        pipeline::EncodeOptions options;
        options.endFrame = false;
        pipeline::ChannelEncoder encoder(options, "x.wav", [&](std::span<const std::uint8_t> f) {
            frames.insert(frames.end(), f.begin(), f.end());
            probe.Frames(f);
        });
        for (std::size_t at = 0; at < samples.size(); at += 100) {  // in chunks, as a file is read
            const std::span<const std::int16_t> chunk(samples.data() + at, std::min<std::size_t>(100, samples.size() - at));
            probe.Samples(chunk);
            encoder.Push(chunk);
        }
        encoder.Finish();

        // The player: to the section's end, then back to its first block.
        std::vector<std::uint8_t> played(frames.begin(), frames.begin() + c.endBlock * PELORIN_FRAME_BYTES);
        played.insert(played.end(), frames.begin() + c.firstBlock * PELORIN_FRAME_BYTES,
                      frames.begin() + (c.firstBlock + c.measured) * PELORIN_FRAME_BYTES);
        std::vector<std::int16_t> heard(played.size() / PELORIN_FRAME_BYTES * PELORIN_BLOCK_SAMPLES);
        PelorinDecoder player;
        PelorinDecoderReset(&player);
        std::size_t blocks = 0;
        PelorinDecodeFrames(&player, played.data(), c.endBlock, heard.data(), &blocks);
        const PelorinDecoder atEnd = player;
        PelorinDecodeFrames(&player, played.data() + c.endBlock * PELORIN_FRAME_BYTES, c.measured,
                            heard.data() + c.endBlock * PELORIN_BLOCK_SAMPLES, &blocks);

        std::vector<std::int16_t> input(samples.begin() + c.firstBlock * PELORIN_BLOCK_SAMPLES, samples.end());
        input.resize(c.measured * PELORIN_BLOCK_SAMPLES, 0);
        const auto reentry = probe.ReentryPoint();
        ASSERT_TRUE(reentry.has_value());
        EXPECT_EQ(reentry->firstBlock, c.firstBlock);
        EXPECT_EQ(reentry->lastOutput, atEnd.lastOutput) << "section " << c.firstBlock << " to " << c.endBlock;
        EXPECT_EQ(reentry->secondLastOutput, atEnd.secondLastOutput);
        const pipeline::SeamMeasure measure = probe.Measure();
        EXPECT_EQ(measure.blocks, c.measured);
        EXPECT_DOUBLE_EQ(measure.firstPassSnrDb, Snr(input, heard, c.firstBlock * PELORIN_BLOCK_SAMPLES))
            << "section " << c.firstBlock << " to " << c.endBlock;
        EXPECT_DOUBLE_EQ(measure.seamSnrDb, Snr(input, heard, c.endBlock * PELORIN_BLOCK_SAMPLES))
            << "section " << c.firstBlock << " to " << c.endBlock;
    }
}

}  // namespace
}  // namespace pelorin::tool
