// The overlapped pipeline against the encoder taken one block at a time on
// its plain paths: plain analysis, a plain chain, the frame packer. Frames
// and whole states must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/block_analysis.h"
#include "encoder/overlapped_blocks.h"
#include "encoder/quantiser.h"
#include "format/frame_layout.h"
#include "../support/test_signals.h"
#include "../support/test_support.h"

#if PELORIN_HAS_VECTOR_UNIT

namespace pelorin::test {
namespace {

using Frames = std::vector<std::uint8_t>;

constexpr std::uint8_t kUntouched = 0x5A;

struct Stream {
    WeightingMode mode;
    std::vector<std::int16_t> samples;
};

// The hostile generator's signal, quiet noise that turns hostile half way, a
// tone clipped at both rails and loud noise, each stream in another
// weighting mode, so that a stage that reads the wrong stream, the wrong
// block or a stale peak changes some frame.
std::vector<Stream> Streams(std::size_t blocks) {
    const std::size_t count = blocks * PELORIN_BLOCK_SAMPLES;
    std::vector<std::int16_t> quietThenLoud = Noise(count, 2, 41);
    const std::vector<std::int16_t> loud = Hostile(count, 42);
    for (std::size_t n = count / 2; n < count; ++n) quietThenLoud[n] = loud[n];
    return {{2, Hostile(count, 43)}, {1, quietThenLoud}, {4, Sine(count, 0.003, 45000)}, {3, Noise(count, 16000, 44)}};
}

struct Encoded {
    Frames frames;
    PelorinEncoder state;
};

Encoded EncodeOnPlainPaths(const Stream& stream, std::size_t blocks, BlockKind kind) {
    Encoded plain{Frames(blocks * PELORIN_FRAME_BYTES, kUntouched), FreshEncoder(stream.mode)};
    for (std::size_t b = 0; b < blocks; ++b) {
        std::int32_t conditioned[PELORIN_BLOCK_SAMPLES];
        double residuals[PELORIN_BLOCK_SAMPLES];
        std::int16_t codeWords[PELORIN_BLOCK_SAMPLES];
        int predictor = -1, shift = -1;
        ConditionSamples(stream.samples.data() + b * PELORIN_BLOCK_SAMPLES, conditioned);
        AnalyseBlockWith(AnalysisPath::kPlain, plain.state, conditioned, residuals, predictor, shift);
        const QuantiserInput input = {&plain.state, residuals, predictor, shift, codeWords};
        QuantiseBlocksInterleavedWith(QuantiserPath::kChains, &input, 1);
        PackFrame(predictor, shift, kind, codeWords, plain.frames.data() + b * PELORIN_FRAME_BYTES);
    }
    return plain;
}

TEST(OverlappedBlocks, GiveThePlainPathsFramesAndStates) {
    const std::size_t kBlocks = 1200;
    const std::vector<Stream> all = Streams(kBlocks);
    const struct {
        std::size_t streams;
        std::size_t blocks;  // 1: no block to overlap with; 2: one overlap
        BlockKind kind;
    } cases[] = {
        {1, kBlocks, PELORIN_KIND_FLAGS_00}, {2, kBlocks, PELORIN_KIND_FLAGS_06},
        {3, kBlocks, PELORIN_KIND_KEEP_HEADER}, {4, kBlocks, PELORIN_KIND_FLAGS_01},
        {4, 1, PELORIN_KIND_FLAGS_00}, {3, 2, PELORIN_KIND_FLAGS_03},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.streams) + " streams, " + std::to_string(c.blocks) + " blocks";
        std::vector<PelorinEncoder> states;
        std::vector<Frames> frames;
        for (std::size_t k = 0; k < c.streams; ++k) {
            states.push_back(FreshEncoder(all[k].mode));
            frames.emplace_back(c.blocks * PELORIN_FRAME_BYTES, kUntouched);
        }
        std::vector<PelorinEncoder*> statePointers;
        std::vector<const std::int16_t*> samplePointers;
        std::vector<std::uint8_t*> framePointers;
        for (std::size_t k = 0; k < c.streams; ++k) {
            statePointers.push_back(&states[k]);
            samplePointers.push_back(all[k].samples.data());
            framePointers.push_back(frames[k].data());
        }
        EncodeBlocksOverlapped(statePointers.data(), c.streams, samplePointers.data(), c.blocks, framePointers.data(),
                               c.kind);
        for (std::size_t k = 0; k < c.streams; ++k) {
            const Encoded plain = EncodeOnPlainPaths(all[k], c.blocks, c.kind);
            EXPECT_EQ(frames[k], plain.frames) << what << ": stream " << k;
            EXPECT_EQ(std::memcmp(&states[k], &plain.state, sizeof plain.state), 0) << what << ": stream " << k;
        }
    }
}

}  // namespace
}  // namespace pelorin::test

#endif
