// The command's data path in pieces: the channel mix, the choice of a
// container for long sounds, and the streaming encoder fed in chunks.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipeline/core/channels.h"
#include "pipeline/core/encode_channel.h"
#include "pipeline/sound/sound_writer.h"
#include "pipeline/core/pipeline_error.h"
#include "../support/test_signals.h"

namespace pelorin::pipeline {
namespace {

TEST(ChannelMix, MeanRoundsHalvesAwayFromZero) {
    struct Case {
        std::vector<std::int16_t> values;
        std::int16_t mean;
    };
    const Case cases[] = {
        {{1, 2}, 2},        {{-1, -2}, -2},          {{2, 3, 3}, 3},  // 2.67
        {{1, 1, 2}, 1},     {{-1, -1, -2}, -1},      {{0, 1, 1, 1}, 1},  // 0.75
        {{32767, 32767}, 32767}, {{-32768, -32767}, -32768}, {{32767, -32768}, -1},  // -0.5
        {{5, -5, 1}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MeanOf(c.values), c.mean) << "values starting " << c.values[0] << ", " << c.values[1];
    }
}

// The stereo mix has a loop of its own: it must give MeanOf's value for
// every sum two 16-bit samples can have, halves and both ends among them.
TEST(ChannelMix, StereoMixIsTheMeanOfEveryPair) {
    std::vector<std::int16_t> channelFrames;
    for (std::int32_t sum = -65536; sum <= 65534; ++sum) {
        const std::int32_t left = sum < 0 ? std::max(-32768, sum + 32767) : std::min(32767, sum + 32768);
        channelFrames.push_back(static_cast<std::int16_t>(left));
        channelFrames.push_back(static_cast<std::int16_t>(sum - left));
    }
    const std::size_t frames = channelFrames.size() / 2;
    std::vector<std::int16_t> mono(frames);
    MixDown(channelFrames.data(), frames, 2, mono.data());
    for (std::size_t n = 0; n < frames; ++n) {
        ASSERT_EQ(mono[n], MeanOf({channelFrames.data() + 2 * n, 2}))
            << "left " << channelFrames[2 * n] << ", right " << channelFrames[2 * n + 1];
    }
}

TEST(ChannelMix, PicksAChannelOrTheMeanFromMultichannelFrames) {
    const std::vector<std::int16_t> channelFrames = {1, 2, 10, -1, -2, -10};
    std::vector<std::int16_t> mono(2);
    ChannelPicker({2, false}, 3, "x.wav").Pick(channelFrames, 2, mono);
    EXPECT_EQ(mono, (std::vector<std::int16_t>{2, -2}));
    ChannelPicker({0, true}, 3, "x.wav").Pick(channelFrames, 2, mono);
    EXPECT_EQ(mono, (std::vector<std::int16_t>{4, -4}));  // 13/3 and -13/3
    EXPECT_THROW(ChannelPicker({4, false}, 3, "x.wav"), FileError);
    EXPECT_THROW(ChannelPicker({0, false}, 3, "x.wav"), FileError);
}

TEST(LongSounds, WavPastFourGibibytesBecomesRf64AndOthersAreRefused) {
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const int aiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const std::uint64_t fourGib = 1ull << 32;
    const std::uint64_t oneHour = 3600ull * 48000;  // mono 16-bit: 345 MB
    struct Case {
        int format;
        std::optional<std::uint64_t> samples;
        int chosen;  // 0: refused
        bool limited;  // the writer refuses samples past the 32-bit sizes
    };
    const Case cases[] = {
        {wav, oneHour, wav, false},
        {wav, fourGib / 2 - 0x10000, wav, false},  // just under, with room for the header
        {wav, fourGib / 2, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false},
        {wav, fourGib, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false},
        {wav, std::nullopt, wav, true},
        {aiff, oneHour, aiff, false},
        {aiff, fourGib / 2, 0, false},
        {aiff, std::nullopt, aiff, true},
        {flac, std::nullopt, flac, false},
        {flac, fourGib * 4, flac, false},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.format) + " with " + (c.samples ? std::to_string(*c.samples) : "?");
        if (c.chosen == 0) {
            EXPECT_THROW(ContainerFor(c.format, c.samples, "out"), FileError) << what;
            continue;
        }
        const ContainerChoice choice = ContainerFor(c.format, c.samples, "out");
        EXPECT_EQ(choice.format, c.chosen) << what;
        EXPECT_EQ(choice.sampleLimit.has_value(), c.limited) << what;
    }
}

// The frames of one call over the whole padded sound, as the library gives them.
std::vector<std::uint8_t> WholeBufferFrames(std::vector<std::int16_t> samples, const EncodeOptions& options,
                                            const std::vector<BlockKind>& kinds) {
    const std::size_t blocks = kinds.size();
    samples.resize(blocks * PELORIN_BLOCK_SAMPLES, 0);
    std::vector<std::uint8_t> frames((blocks + 1) * PELORIN_FRAME_BYTES);
    PelorinQualityEncoder encoder;
    PelorinQualityEncoderStart(&encoder, options.quality, options.mode);
    PelorinQualityEncoderBlocksWithKinds(&encoder, samples.data(), blocks, frames.data(), kinds.data());
    PelorinEncoderFin(frames.data() + blocks * PELORIN_FRAME_BYTES);
    return frames;
}

std::vector<std::uint8_t> ChunkedFrames(const std::vector<std::int16_t>& samples, const EncodeOptions& options,
                                        std::size_t chunk) {
    std::vector<std::uint8_t> frames;
    ChannelEncoder encoder(options, "x.wav", [&](std::span<const std::uint8_t> some) {
        frames.insert(frames.end(), some.begin(), some.end());
    });
    for (std::size_t start = 0; start < samples.size(); start += chunk) {
        encoder.Push(std::span(samples).subspan(start, std::min(chunk, samples.size() - start)));
    }
    encoder.Finish();
    return frames;
}

// Whether the library keeps its promise that any chunking of a stream into
// Write calls gives the frames of one call: max holds its look-ahead across
// calls only in libraries that carry its search state.
bool LibraryStreamsAcrossCalls(PelorinQuality quality, const std::vector<std::int16_t>& samples, std::size_t blocks) {
    std::vector<std::uint8_t> whole(blocks * PELORIN_FRAME_BYTES), split(blocks * PELORIN_FRAME_BYTES);
    PelorinQualityEncoder encoder;
    PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL);
    PelorinQualityEncoderBlocks(&encoder, samples.data(), blocks, whole.data(), PELORIN_KIND_FLAGS_00);
    PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL);
    std::size_t written = 0;
    for (std::size_t block = 0; block < blocks; ++block) {
        written += PelorinQualityEncoderWrite(&encoder, samples.data() + block * PELORIN_BLOCK_SAMPLES, 1, nullptr,
                                              split.data() + written * PELORIN_FRAME_BYTES);
    }
    written += PelorinQualityEncoderFlush(&encoder, split.data() + written * PELORIN_FRAME_BYTES);
    return written == blocks && whole == split;
}

// Sounds that end inside a block and on its boundary, fed in chunks of
// every size around a block, with kinds on the first block, one in the
// middle, and the last named twice (the later mark, "last", wins).
void ExpectChunkingGivesTheFramesOfOneCall(PelorinQuality quality) {
    for (const std::size_t length : {40 * PELORIN_BLOCK_SAMPLES + 5, 40 * PELORIN_BLOCK_SAMPLES}) {
        const std::vector<std::int16_t> samples = pelorin::test::Noise(length, 3000, 7);
        const std::size_t blocks = (length + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
        std::vector<BlockKind> kinds(blocks, PELORIN_KIND_FLAGS_00);
        kinds[0] = PELORIN_KIND_FLAGS_01;
        kinds[17] = PELORIN_KIND_FLAGS_02;
        kinds[blocks - 1] = PELORIN_KIND_FLAGS_03;
        EncodeOptions options;
        options.quality = quality;
        options.mode = PELORIN_WEIGHTING_PENALISE_2_3;
        options.kinds = {{0, PELORIN_KIND_FLAGS_01}, {17, PELORIN_KIND_FLAGS_02}, {blocks - 1, PELORIN_KIND_FLAGS_03},
                         {std::nullopt, PELORIN_KIND_FLAGS_03}};
        const std::vector<std::uint8_t> want = WholeBufferFrames(samples, options, kinds);
        for (const std::size_t chunk : {1u, 27u, 28u, 29u, 300u, 100000u}) {
            EXPECT_EQ(ChunkedFrames(samples, options, chunk), want)
                << "quality " << quality << ", " << length << " samples in chunks of " << chunk;
        }
    }
}

TEST(StreamingEncoder, AnyChunkingGivesTheFramesOfOneCall) {
    ExpectChunkingGivesTheFramesOfOneCall(PELORIN_QUALITY_REFERENCE);
    ExpectChunkingGivesTheFramesOfOneCall(PELORIN_QUALITY_HIGH);
}

TEST(StreamingEncoder, AnyChunkingGivesTheFramesOfOneCallAtMax) {
    // The command can only keep the library's promise once the library does.
    const std::vector<std::int16_t> probe = pelorin::test::Noise(40 * PELORIN_BLOCK_SAMPLES, 3000, 7);
    if (!LibraryStreamsAcrossCalls(PELORIN_QUALITY_MAX, probe, 40)) {
        GTEST_SKIP() << "this library's max setting does not yet carry its look-ahead across Write calls";
    }
    ExpectChunkingGivesTheFramesOfOneCall(PELORIN_QUALITY_MAX);
}

std::vector<std::uint8_t> ChunkedFramesOnThreads(const std::vector<std::int16_t>& samples,
                                                 const EncodeOptions& options, std::size_t chunk, unsigned threads) {
    std::vector<std::uint8_t> frames;
    ChannelEncoder encoder(
        options, "x.wav", [&](std::span<const std::uint8_t> some) { frames.insert(frames.end(), some.begin(), some.end()); },
        threads);
    for (std::size_t start = 0; start < samples.size(); start += chunk) {
        encoder.Push(std::span(samples).subspan(start, std::min(chunk, samples.size() - start)));
    }
    encoder.Finish();
    return frames;
}

// The library's segmented encode of the whole padded sound, segment by
// segment in order, then the end frame.
std::vector<std::uint8_t> SegmentedFrames(std::vector<std::int16_t> samples, const EncodeOptions& options,
                                          const std::vector<BlockKind>& kinds) {
    const std::size_t blocks = kinds.size();
    samples.resize(blocks * PELORIN_BLOCK_SAMPLES, 0);
    std::vector<std::uint8_t> frames((blocks + 1) * PELORIN_FRAME_BYTES);
    for (std::size_t first = 0; first < blocks; first += PELORIN_QUALITY_SEGMENT_BLOCKS) {
        const std::size_t count = std::min<std::size_t>(PELORIN_QUALITY_SEGMENT_BLOCKS, blocks - first);
        const std::size_t lead = std::min<std::size_t>(PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS, first);
        PelorinQualityEncodeSegment(options.quality, options.mode, samples.data() + first * PELORIN_BLOCK_SAMPLES,
                                    lead, count, kinds.data() + first, frames.data() + first * PELORIN_FRAME_BYTES);
    }
    PelorinEncoderFin(frames.data() + blocks * PELORIN_FRAME_BYTES);
    return frames;
}

// At max a sound longer than one segment is the library's segments, whatever
// the threads and chunks: one block past a segment, and two whole segments
// fed so that the second is complete when the sound ends. (Up to one segment
// it is one serial stream, which the chunking tests cover.) A sine, whose
// blocks hang on the history a lead-in builds; kinds on the first block, on
// blocks either side of a segment boundary, and the last (named twice, by
// number and as "last", with one kind).
TEST(StreamingEncoder, LongSoundsAtMaxAreTheLibrarysSegmentsOnAnyThreads) {
    constexpr std::size_t kSegment = PELORIN_QUALITY_SEGMENT_BLOCKS * PELORIN_BLOCK_SAMPLES;
    struct Case {
        std::size_t length;
        std::size_t chunk;
        unsigned threads;
    };
    for (const Case& c : {Case{kSegment + 1, 4099, 3}, Case{2 * kSegment, 1024 * PELORIN_BLOCK_SAMPLES, 2}}) {
        const std::vector<std::int16_t> samples = pelorin::test::Sine(c.length, 0.013, 2000);
        const std::size_t blocks = (c.length + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
        std::vector<BlockKind> kinds(blocks, PELORIN_KIND_FLAGS_00);
        const std::size_t boundary = PELORIN_QUALITY_SEGMENT_BLOCKS;
        kinds[0] = PELORIN_KIND_FLAGS_01;
        kinds[boundary - 1] = PELORIN_KIND_FLAGS_02;
        if (blocks - 1 > boundary) kinds[boundary] = PELORIN_KIND_FLAGS_06;
        kinds[blocks - 1] = PELORIN_KIND_FLAGS_03;
        EncodeOptions options;
        options.quality = PELORIN_QUALITY_MAX;
        options.mode = PELORIN_WEIGHTING_PENALISE_2_3;
        options.kinds = {{0, PELORIN_KIND_FLAGS_01}, {boundary - 1, PELORIN_KIND_FLAGS_02}};
        if (blocks - 1 > boundary) options.kinds.push_back({boundary, PELORIN_KIND_FLAGS_06});
        options.kinds.push_back({blocks - 1, PELORIN_KIND_FLAGS_03});  // as the last mark: one kind
        options.kinds.push_back({std::nullopt, PELORIN_KIND_FLAGS_03});
        EXPECT_EQ(ChunkedFramesOnThreads(samples, options, c.chunk, c.threads), SegmentedFrames(samples, options, kinds))
            << c.length << " samples in chunks of " << c.chunk << " on " << c.threads << " threads";
    }
}

TEST(StreamingEncoder, MarksPastTheLastBlockFailTheFile) {
    const std::vector<std::int16_t> samples(3 * PELORIN_BLOCK_SAMPLES, 100);
    for (const std::vector<KindMark>& marks : {std::vector<KindMark>{{3, PELORIN_KIND_FLAGS_01}},
                                               std::vector<KindMark>{{2, PELORIN_KIND_FLAGS_01}, {9, PELORIN_KIND_FLAGS_02}}}) {
        EncodeOptions options;
        options.kinds = marks;
        EXPECT_THROW(ChunkedFrames(samples, options, 28), FileError);
    }
    EncodeOptions lastOnly;
    lastOnly.kinds = {{std::nullopt, PELORIN_KIND_FLAGS_01}};
    EXPECT_THROW(ChunkedFrames({}, lastOnly, 28), FileError);
}

}  // namespace
}  // namespace pelorin::pipeline
