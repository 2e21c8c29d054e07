#include "overlapped_blocks.h"

#if PELORIN_HAS_VECTOR_UNIT

#include <utility>

#include "analysis_stages.h"
#include "feedback_chain.h"
#include "format/frame_layout.h"

#if defined(__FAST_MATH__)
#error "the encoder must not be compiled with fast-math: its frames depend on exact IEEE arithmetic"
#endif

namespace pelorin {
namespace {

constexpr int kSteps = PELORIN_BLOCK_SAMPLES;

// A stream's analysis in stages: Start with predictor 0's peak, the other
// peaks one a stage, Choose, WriteResiduals.
constexpr int kStagesPerStream = 2 + kPredictorCount;

// Quantiser lanes for a stream count: one stream alone in a plain chain,
// two in a vector, three or four in two vectors (three leave one lane idle).
constexpr std::size_t LanesFor(std::size_t streamCount) { return streamCount <= 2 ? streamCount : 4; }

// One block of every lane as the quantiser reads it: the residuals in units
// of 2^-shift, sample by sample, the lanes side by side so that a vector of
// two lanes is one load.
template <std::size_t Lanes>
struct AnalysedBlocks {
    alignas(16) double scaledResiduals[kSteps][Lanes];
    int predictor[Lanes];
    int shift[Lanes];
};

template <std::size_t Lanes>
struct Quantisers;  // for 1, 2 and 4 lanes

template <>
struct Quantisers<1> {
    FeedbackChain<> chain;

    PELORIN_ALWAYS_INLINE void Start(EncoderState* const* states, const AnalysedBlocks<1>& block) {
        chain = FeedbackChain<>::Start(*states[0], block.predictor[0], block.shift[0]);
    }
    PELORIN_ALWAYS_INLINE void Quantise(int n, const AnalysedBlocks<1>& block,
                                        std::int16_t codeWords[][PELORIN_BLOCK_SAMPLES]) {
        codeWords[0][n] = chain.QuantiseScaled(block.scaledResiduals[n][0]);
    }
    PELORIN_ALWAYS_INLINE void Finish(EncoderState* const* states) const { chain.Finish(*states[0]); }
};

// Named members rather than an array, so that the compiler keeps each
// chain in registers rather than in memory.
template <>
struct Quantisers<2> {
    FeedbackPair pair;

    PELORIN_ALWAYS_INLINE void Start(EncoderState* const* states, const AnalysedBlocks<2>& block) {
        pair = FeedbackPair::Start(*states[0], block.predictor[0], block.shift[0], *states[1], block.predictor[1],
                                   block.shift[1]);
    }
    PELORIN_ALWAYS_INLINE void Quantise(int n, const AnalysedBlocks<2>& block,
                                        std::int16_t codeWords[][PELORIN_BLOCK_SAMPLES]) {
        pair.QuantiseScaled(vector::LoadAligned(&block.scaledResiduals[n][0]), codeWords[0][n], codeWords[1][n]);
    }
    PELORIN_ALWAYS_INLINE void Finish(EncoderState* const* states) const { pair.Finish(*states[0], *states[1]); }
};

template <>
struct Quantisers<4> {
    FeedbackPair low;   // lanes 0 and 1
    FeedbackPair high;  // lanes 2 and 3

    PELORIN_ALWAYS_INLINE void Start(EncoderState* const* states, const AnalysedBlocks<4>& block) {
        low = FeedbackPair::Start(*states[0], block.predictor[0], block.shift[0], *states[1], block.predictor[1],
                                  block.shift[1]);
        high = FeedbackPair::Start(*states[2], block.predictor[2], block.shift[2], *states[3], block.predictor[3],
                                   block.shift[3]);
    }
    PELORIN_ALWAYS_INLINE void Quantise(int n, const AnalysedBlocks<4>& block,
                                        std::int16_t codeWords[][PELORIN_BLOCK_SAMPLES]) {
        low.QuantiseScaled(vector::LoadAligned(&block.scaledResiduals[n][0]), codeWords[0][n], codeWords[1][n]);
        high.QuantiseScaled(vector::LoadAligned(&block.scaledResiduals[n][2]), codeWords[2][n], codeWords[3][n]);
    }
    PELORIN_ALWAYS_INLINE void Finish(EncoderState* const* states) const {
        low.Finish(*states[0], *states[1]);
        high.Finish(*states[2], *states[3]);
    }
};

// The next block's analysis of every stream, stage by stage.
template <std::size_t Streams>
struct NextAnalyses {
    static constexpr int kStages = kStagesPerStream * static_cast<int>(Streams);
    StagedAnalysis streams[Streams];
    EncoderState* const* states;
    const std::int16_t* samples[Streams];  // the block's samples of each stream

    // Stage 'stage' of all of them, each stream's stages in turn.
    template <std::size_t Lanes>
    PELORIN_ALWAYS_INLINE void Run(int stage, AnalysedBlocks<Lanes>& into) {
        const int k = stage / kStagesPerStream;
        const int step = stage % kStagesPerStream;
        if (step == 0) {
            streams[k].Start(*states[k], ConditionEights(samples[k]));
        } else if (step < kPredictorCount) {
            streams[k].MeasurePeak(step);
        } else if (step == kPredictorCount) {
            streams[k].Choose(*states[k], into.predictor[k], into.shift[k]);
        } else {
            streams[k].WriteResiduals(&into.scaledResiduals[0][k], static_cast<int>(Lanes));
        }
    }
};

// Step N of the quantiser, then the analysis stage whose turn it is: stage s
// runs at step s * 28 / kStages, so the stages spread evenly over the block.
template <int N, std::size_t Streams, bool WithAnalysis, std::size_t Lanes>
PELORIN_ALWAYS_INLINE void Step(Quantisers<Lanes>& quantisers, const AnalysedBlocks<Lanes>& current,
                                std::int16_t codeWords[][PELORIN_BLOCK_SAMPLES], NextAnalyses<Streams>& next,
                                AnalysedBlocks<Lanes>& nextBlock) {
    quantisers.Quantise(N, current, codeWords);
    if constexpr (WithAnalysis) {
        constexpr int kStages = NextAnalyses<Streams>::kStages;
        constexpr int stage = (N * kStages + kSteps - 1) / kSteps;
        if constexpr (stage < kStages && stage * kSteps / kStages == N) next.Run(stage, nextBlock);
    }
}

template <std::size_t Streams, bool WithAnalysis, std::size_t Lanes, int... N>
PELORIN_ALWAYS_INLINE void QuantiseBlock(EncoderState* const* states, const AnalysedBlocks<Lanes>& current,
                                         std::int16_t codeWords[][PELORIN_BLOCK_SAMPLES], NextAnalyses<Streams>& next,
                                         AnalysedBlocks<Lanes>& nextBlock, std::integer_sequence<int, N...>) {
    Quantisers<Lanes> quantisers;
    quantisers.Start(states, current);
    (Step<N, Streams, WithAnalysis>(quantisers, current, codeWords, next, nextBlock), ...);
    quantisers.Finish(states);
}

template <std::size_t Streams>
void EncodeStreams(EncoderState* const* states, const std::int16_t* const* samples, std::size_t blockCount,
                   std::uint8_t* const* frames, BlockKind kind) {
    constexpr std::size_t kLanes = LanesFor(Streams);
    constexpr auto kEverySample = std::make_integer_sequence<int, kSteps>();
    // Three streams leave the last lane idle: a stream of its own that
    // stays at rest (predictor 0, residuals 0) and is never packed.
    EncoderState idle{};
    EncoderState* lanes[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) lanes[k] = k < Streams ? states[k] : &idle;
    AnalysedBlocks<kLanes> blocks[2] = {};
    std::int16_t codeWords[kLanes][PELORIN_BLOCK_SAMPLES];

    NextAnalyses<Streams> next;
    next.states = states;
    for (std::size_t k = 0; k < Streams; ++k) next.samples[k] = samples[k];
    for (int stage = 0; stage < NextAnalyses<Streams>::kStages; ++stage) next.Run(stage, blocks[0]);

    for (std::size_t block = 0; block < blockCount; ++block) {
        const AnalysedBlocks<kLanes>& current = blocks[block % 2];
        AnalysedBlocks<kLanes>& following = blocks[(block + 1) % 2];
        if (block + 1 < blockCount) {
            for (std::size_t k = 0; k < Streams; ++k) next.samples[k] = samples[k] + (block + 1) * kSteps;
            QuantiseBlock<Streams, true>(lanes, current, codeWords, next, following, kEverySample);
        } else {
            QuantiseBlock<Streams, false>(lanes, current, codeWords, next, following, kEverySample);
        }
        for (std::size_t k = 0; k < Streams; ++k) {
            PackFrame(current.predictor[k], current.shift[k], kind, codeWords[k],
                      frames[k] + block * PELORIN_FRAME_BYTES);
        }
    }
}

}  // namespace

void EncodeBlocksOverlapped(EncoderState* const* states, std::size_t streamCount, const std::int16_t* const* samples,
                            std::size_t blockCount, std::uint8_t* const* frames, BlockKind kind) {
    if (blockCount == 0) return;
    switch (streamCount) {
        case 1: EncodeStreams<1>(states, samples, blockCount, frames, kind); break;
        case 2: EncodeStreams<2>(states, samples, blockCount, frames, kind); break;
        case 3: EncodeStreams<3>(states, samples, blockCount, frames, kind); break;
        case 4: EncodeStreams<4>(states, samples, blockCount, frames, kind); break;
        default: break;  // outside the entry point's contract
    }
}

}  // namespace pelorin

#endif
