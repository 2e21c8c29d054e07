// Caller-owned encoders keep their streams apart: streams encoded block by
// block in turn, or on threads of their own at the same time, give the frames
// of encoding each stream alone, and those are the frames of the process-wide
// entry points.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "../support/test_signals.h"
#include "../support/test_support.h"

namespace pelorin::test {
namespace {

struct Stream {
    WeightingMode mode;
    std::vector<std::int16_t> samples;  // a whole number of blocks
    BlockKind kindOf(std::size_t block) const { return static_cast<BlockKind>((block * 7 + mode) % 5); }
    std::size_t Blocks() const { return samples.size() / PELORIN_BLOCK_SAMPLES; }
};

constexpr std::size_t kBlocks = 600;

// Different signals and modes, so that a history leaking from one stream
// into another changes frames.
std::vector<Stream> Streams() {
    const std::size_t count = kBlocks * PELORIN_BLOCK_SAMPLES;
    return {
        {1, Hostile(count, 1)},
        {2, Hostile(count, 2)},
        {3, Sine(count, 0.01, 12000)},
        {4, Noise(count, 4000, 3)},
        {1, Sine(count, 0.23, 30000)},
        {2, Hostile(count, 4)},
        {3, Noise(count, 300, 5)},
        {4, Hostile(count, 6)},
    };
}

using Frames = std::vector<std::uint8_t>;

Frames EncodeAlone(const Stream& stream) {
    PelorinEncoder encoder = FreshEncoder(stream.mode);
    Frames frames((stream.Blocks() + 1) * PELORIN_FRAME_BYTES);
    for (std::size_t b = 0; b < stream.Blocks(); ++b) {
        PelorinEncoderBlock(&encoder, stream.samples.data() + b * PELORIN_BLOCK_SAMPLES,
                            frames.data() + b * PELORIN_FRAME_BYTES, stream.kindOf(b));
    }
    PelorinEncoderFin(frames.data() + stream.Blocks() * PELORIN_FRAME_BYTES);
    return frames;
}

Frames EncodeProcessWide(const Stream& stream) {
    Frames frames((stream.Blocks() + 1) * PELORIN_FRAME_BYTES);
    alignas(2) std::uint16_t words[8];
    PelorinInit(stream.mode);
    for (std::size_t b = 0; b < stream.Blocks(); ++b) {
        Pelorin(stream.samples.data() + b * PELORIN_BLOCK_SAMPLES, words, stream.kindOf(b));
        std::memcpy(frames.data() + b * PELORIN_FRAME_BYTES, words, sizeof words);
    }
    PelorinFin(words);
    std::memcpy(frames.data() + stream.Blocks() * PELORIN_FRAME_BYTES, words, sizeof words);
    return frames;
}

class ReentrantEncoder : public testing::Test {
protected:
    void SetUp() override {
        for (const Stream& stream : streams) alone.push_back(EncodeAlone(stream));
    }
    std::vector<Stream> streams = Streams();
    std::vector<Frames> alone;
};

TEST_F(ReentrantEncoder, AloneEqualsProcessWideEntryPoints) {
    for (std::size_t s = 0; s < streams.size(); ++s) EXPECT_EQ(alone[s], EncodeProcessWide(streams[s])) << "stream " << s;
}

TEST_F(ReentrantEncoder, InterleavedBlocksEqualAlone) {
    std::vector<PelorinEncoder> encoders;
    std::vector<Frames> frames;
    for (const Stream& stream : streams) {
        encoders.push_back(FreshEncoder(stream.mode));
        frames.emplace_back(alone.front().size());
    }
    // Uneven turns, so that streams are at different blocks at each turn.
    std::vector<std::size_t> next(streams.size(), 0);
    Lcg random(11);
    for (bool any = true; any;) {
        any = false;
        for (std::size_t s = 0; s < streams.size(); ++s) {
            for (int turn = random.Below(3); turn >= 0 && next[s] < streams[s].Blocks(); --turn, ++next[s]) {
                const std::size_t b = next[s];
                PelorinEncoderBlock(&encoders[s], streams[s].samples.data() + b * PELORIN_BLOCK_SAMPLES,
                                    frames[s].data() + b * PELORIN_FRAME_BYTES, streams[s].kindOf(b));
            }
            any = any || next[s] < streams[s].Blocks();
        }
    }
    for (std::size_t s = 0; s < streams.size(); ++s) {
        PelorinEncoderFin(frames[s].data() + streams[s].Blocks() * PELORIN_FRAME_BYTES);
        EXPECT_EQ(frames[s], alone[s]) << "stream " << s;
    }
}

TEST_F(ReentrantEncoder, ThreadsAtOnceEqualAlone) {
    // Every thread starts its stream at the same moment and runs it twice, so
    // the streams overlap for most of their length.
    constexpr int kRounds = 2;
    std::vector<std::vector<Frames>> results(streams.size());
    std::barrier start(static_cast<std::ptrdiff_t>(streams.size()));
    {
        std::vector<std::jthread> threads;
        for (std::size_t s = 0; s < streams.size(); ++s) {
            threads.emplace_back([&, s] {
                start.arrive_and_wait();
                for (int round = 0; round < kRounds; ++round) results[s].push_back(EncodeAlone(streams[s]));
            });
        }
    }
    for (std::size_t s = 0; s < streams.size(); ++s) {
        ASSERT_EQ(results[s].size(), static_cast<std::size_t>(kRounds));
        for (const Frames& frames : results[s]) EXPECT_EQ(frames, alone[s]) << "stream " << s;
    }
}

TEST_F(ReentrantEncoder, WholeBufferEqualsBlockByBlock) {
    // PelorinEncoderBlocks gives all blocks one kind: compare with kind 3.
    for (const Stream& stream : streams) {
        PelorinEncoder byBlock = FreshEncoder(stream.mode);
        PelorinEncoder whole = FreshEncoder(stream.mode);
        Frames expected(stream.Blocks() * PELORIN_FRAME_BYTES);
        Frames got(expected.size());
        for (std::size_t b = 0; b < stream.Blocks(); ++b) {
            PelorinEncoderBlock(&byBlock, stream.samples.data() + b * PELORIN_BLOCK_SAMPLES,
                                expected.data() + b * PELORIN_FRAME_BYTES, PELORIN_KIND_FLAGS_02);
        }
        PelorinEncoderBlocks(&whole, stream.samples.data(), stream.Blocks(), got.data(), PELORIN_KIND_FLAGS_02);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(std::memcmp(&whole, &byBlock, sizeof whole), 0) << "the encoders' states differ afterwards";
    }
}

}  // namespace
}  // namespace pelorin::test
