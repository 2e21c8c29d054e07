// Several streams in one call: each stream's frames and final state are those
// it gets from PelorinEncoderBlocks alone, whatever its neighbours hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/test_signals.h"
#include "../support/test_support.h"

namespace pelorin::test {
namespace {

constexpr std::size_t kBlocks = 500;

struct Stream {
    WeightingMode mode;
    std::vector<std::int16_t> samples;
};

// Different signals and modes side by side, so that a stream reading its
// neighbour's samples, history, predictor or shift changes frames.
std::vector<Stream> Neighbours() {
    const std::size_t count = kBlocks * PELORIN_BLOCK_SAMPLES;
    return {
        {1, Hostile(count, 21)},
        {4, Noise(count, 9000, 22)},
        {2, Sine(count, 0.002, 31000)},
        {3, Hostile(count, 23)},
    };
}

using Frames = std::vector<std::uint8_t>;

// Frames are filled with a marker first, so that bytes a kind leaves alone
// show.
constexpr std::uint8_t kUntouched = 0xA5;

struct Encoded {
    Frames frames;
    PelorinEncoder state;
};

Encoded EncodeAlone(const Stream& stream, std::size_t blocks, BlockKind kind) {
    Encoded alone{Frames(blocks * PELORIN_FRAME_BYTES, kUntouched), FreshEncoder(stream.mode)};
    PelorinEncoderBlocks(&alone.state, stream.samples.data(), blocks, alone.frames.data(), kind);
    return alone;
}

bool SameState(const PelorinEncoder& a, const PelorinEncoder& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(InterleavedStreams, EachStreamGetsItsFramesAlone) {
    const std::vector<Stream> all = Neighbours();
    const struct {
        std::size_t streams;
        std::size_t blocks;
        BlockKind kind;
    } cases[] = {
        {1, kBlocks, PELORIN_KIND_FLAGS_00}, {2, kBlocks, PELORIN_KIND_FLAGS_01},
        {3, kBlocks, PELORIN_KIND_FLAGS_06}, {4, kBlocks, PELORIN_KIND_FLAGS_03},
        {4, kBlocks, PELORIN_KIND_KEEP_HEADER}, {4, 1, PELORIN_KIND_FLAGS_02},
        {3, 0, PELORIN_KIND_FLAGS_00},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.streams) + " streams, " + std::to_string(c.blocks) +
                                 " blocks, kind " + std::to_string(c.kind);
        std::vector<PelorinEncoder> encoders;
        std::vector<Frames> frames;
        for (std::size_t k = 0; k < c.streams; ++k) {
            encoders.push_back(FreshEncoder(all[k].mode));
            frames.emplace_back(c.blocks * PELORIN_FRAME_BYTES, kUntouched);
        }
        std::vector<PelorinEncoder*> encoderPointers;
        std::vector<const std::int16_t*> samplePointers;
        std::vector<std::uint8_t*> framePointers;
        for (std::size_t k = 0; k < c.streams; ++k) {
            encoderPointers.push_back(&encoders[k]);
            samplePointers.push_back(all[k].samples.data());
            framePointers.push_back(frames[k].data());
        }
        PelorinEncoderBlocksInterleaved(encoderPointers.data(), c.streams, samplePointers.data(), c.blocks,
                                        framePointers.data(), c.kind);
        for (std::size_t k = 0; k < c.streams; ++k) {
            const Encoded alone = EncodeAlone(all[k], c.blocks, c.kind);
            EXPECT_EQ(frames[k], alone.frames) << what << ": stream " << k;
            EXPECT_TRUE(SameState(encoders[k], alone.state)) << what << ": stream " << k;
        }
    }
}

}  // namespace
}  // namespace pelorin::test
