// Reference streams interleaved: whatever the number of streams and
// however their kinds change, each stream's frames are those it gets alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pipeline/core/interleaved_reference.h"
#include "../support/test_signals.h"

namespace pelorin::pipeline {
namespace {

constexpr std::size_t kBlocks = 40;

using test::Hostile;

// Stream s's kind (0 to 4) at block b: a few patterns that cut runs at different
// places in different streams, or at the same place in all.
using KindPattern = BlockKind (*)(std::size_t stream, std::size_t block);

BlockKind AllZero(std::size_t, std::size_t) { return 0; }
BlockKind SameMarksInAll(std::size_t, std::size_t block) { return block == 0 || block == 17 ? 1 : 0; }
BlockKind MarksAtOwnPlaces(std::size_t stream, std::size_t block) {
    return static_cast<BlockKind>(block == 3 * stream + 1 ? 1 + stream % 4 : 0);
}
BlockKind ChangingEveryBlock(std::size_t stream, std::size_t block) {
    return static_cast<BlockKind>((block * (stream + 1) / 3) % 5);
}

std::vector<std::uint8_t> Alone(const std::vector<std::int16_t>& samples, const std::vector<BlockKind>& kinds,
                                WeightingMode mode) {
    PelorinEncoder encoder;
    PelorinEncoderReset(&encoder);
    PelorinEncoderInit(&encoder, mode);
    std::vector<std::uint8_t> frames(kBlocks * PELORIN_FRAME_BYTES);
    for (std::size_t b = 0; b < kBlocks; ++b) {
        PelorinEncoderBlock(&encoder, samples.data() + b * PELORIN_BLOCK_SAMPLES,
                            frames.data() + b * PELORIN_FRAME_BYTES, kinds[b]);
    }
    return frames;
}

TEST(InterleavedReference, EachStreamGetsItsOwnFramesWhateverTheKinds) {
    const KindPattern patterns[] = {AllZero, SameMarksInAll, MarksAtOwnPlaces, ChangingEveryBlock};
    for (std::size_t streamCount = 1; streamCount <= 6; ++streamCount) {
        for (std::size_t p = 0; p < std::size(patterns); ++p) {
            const auto mode = static_cast<WeightingMode>(1 + (streamCount + p) % 4);
            std::vector<std::vector<std::int16_t>> samples;
            std::vector<std::vector<BlockKind>> kinds(streamCount);
            std::vector<std::vector<std::uint8_t>> frames(streamCount);
            std::vector<PelorinEncoder> encoders(streamCount);
            std::vector<InterleavedStream> streams;
            for (std::size_t s = 0; s < streamCount; ++s) {
                samples.push_back(Hostile(kBlocks * PELORIN_BLOCK_SAMPLES, 100 + s));
                for (std::size_t b = 0; b < kBlocks; ++b) kinds[s].push_back(patterns[p](s, b));
                frames[s].resize(kBlocks * PELORIN_FRAME_BYTES);
                PelorinEncoderReset(&encoders[s]);
                PelorinEncoderInit(&encoders[s], mode);
                streams.push_back({&encoders[s], samples[s].data(), kinds[s].data(), frames[s].data()});
            }
            // In two calls, so that the encoders carry their state from one to the next.
            EncodeInterleavedReference(streams, kBlocks / 2);
            for (InterleavedStream& stream : streams) {
                stream.samples += kBlocks / 2 * PELORIN_BLOCK_SAMPLES;
                stream.kinds += kBlocks / 2;
                stream.frames += kBlocks / 2 * PELORIN_FRAME_BYTES;
            }
            EncodeInterleavedReference(streams, kBlocks - kBlocks / 2);
            for (std::size_t s = 0; s < streamCount; ++s) {
                EXPECT_EQ(frames[s], Alone(samples[s], kinds[s], mode))
                    << streamCount << " streams, pattern " << p << ", stream " << s;
            }
        }
    }
}

}  // namespace
}  // namespace pelorin::pipeline
