// The quality encoder's calls as a host uses them: starting a stream and
// refusing bad arguments, streaming in chunks of any size, the cost MAX
// believes it wrote against what the decoder rebuilds, its stack, segments
// encoded on several threads, and MAX's serial pass cut as the segments are.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "frame_digest.h"
#include "pelorin.h"
#include "quality/quality_state.h"
#include "quality_signals.h"

namespace pelorin::quality::test {
namespace {

constexpr PelorinQuality kQualities[] = {PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX};

// Records are large; tests keep them on the heap, as a host with small
// thread stacks would.
std::unique_ptr<PelorinQualityEncoder> Started(PelorinQuality quality, WeightingMode mode = PELORIN_WEIGHTING_EQUAL) {
    auto encoder = std::make_unique<PelorinQualityEncoder>();
    EXPECT_EQ(PelorinQualityEncoderStart(encoder.get(), quality, mode), 0);
    return encoder;
}

// Frames are filled with a pattern first, so that a kind outside 0 to 4,
// which leaves bytes 0 and 1 alone, shows up the same in every encoding.
std::vector<Frame> Unwritten(std::size_t count) {
    Frame pattern;
    pattern.fill(0xAA);
    return std::vector<Frame>(count, pattern);
}

// A block that a player also enters from another history, and one past the
// last block of its section when it is given (else 0).
struct Reentry {
    std::size_t firstBlock;
    std::int16_t lastOutput;
    std::int16_t secondLastOutput;
    std::size_t sectionEnd;
};

void SetReentry(PelorinQualityEncoder* encoder, const Reentry* reentry) {
    if (reentry == nullptr) return;
    ASSERT_EQ(PelorinQualityEncoderSetReentry(encoder, reentry->firstBlock, reentry->lastOutput,
                                              reentry->secondLastOutput), 0);
    if (reentry->sectionEnd != 0) {
        ASSERT_EQ(PelorinQualityEncoderSetSectionEnd(encoder, reentry->sectionEnd), 0);
    }
}

// One PelorinQualityEncoderBlocksWithKinds call over the whole signal.
std::vector<Frame> EncodeWhole(PelorinQuality quality, const std::vector<std::int16_t>& samples,
                               const std::vector<BlockKind>& kinds, WeightingMode mode = PELORIN_WEIGHTING_EQUAL,
                               const Reentry* reentry = nullptr) {
    const auto encoder = Started(quality, mode);
    SetReentry(encoder.get(), reentry);
    std::vector<Frame> frames = Unwritten(kinds.size());
    PelorinQualityEncoderBlocksWithKinds(encoder.get(), samples.data(), kinds.size(), frames[0].data(), kinds.data());
    return frames;
}

// Kinds that change from block to block, with the two that leave the header
// to the caller among them, so that a held block's kind must be kept.
std::vector<BlockKind> MixedKinds(std::size_t blocks) {
    std::vector<BlockKind> kinds(blocks);
    for (std::size_t block = 0; block < blocks; ++block) kinds[block] = static_cast<BlockKind>(static_cast<int>(block * 5 % 7) - 1);
    return kinds;
}

std::vector<std::int16_t> Concatenated(const std::vector<Signal>& signals) {
    std::vector<std::int16_t> samples;
    for (const Signal& signal : signals) samples.insert(samples.end(), signal.samples.begin(), signal.samples.end());
    return samples;
}

TEST(QualityEncoderStart, RefusesAnUnknownQualityOrModeAndLeavesTheRecord) {
    const struct {
        PelorinQuality quality;
        int mode;
    } refused[] = {
        {3, PELORIN_WEIGHTING_EQUAL}, {-1, PELORIN_WEIGHTING_EQUAL}, {1000, PELORIN_WEIGHTING_PENALISE_2_3},
        {PELORIN_QUALITY_HIGH, 0},    {PELORIN_QUALITY_MAX, 5},      {PELORIN_QUALITY_REFERENCE, -1},
        {PELORIN_QUALITY_MAX, 32767}, {4, 9},
    };
    // A record in the middle of a MAX stream, with blocks held back.
    const std::vector<std::int16_t> samples = TestSignals(20)[2].samples;
    const auto encoder = Started(PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_PENALISE_1_4);
    std::vector<Frame> frames = Unwritten(20);
    PelorinQualityEncoderWrite(encoder.get(), samples.data(), 20, nullptr, frames[0].data());
    const PelorinQualityEncoder before = *encoder;
    for (const auto& c : refused) {
        EXPECT_EQ(PelorinQualityEncoderStart(encoder.get(), c.quality, static_cast<WeightingMode>(c.mode)), -1)
            << "quality " << c.quality << ", mode " << c.mode;
        EXPECT_EQ(std::memcmp(encoder.get(), &before, sizeof before), 0) << "quality " << c.quality << ", mode " << c.mode;
    }
    // The stream goes on as if nothing had been called.
    const auto untouched = std::make_unique<PelorinQualityEncoder>(before);
    std::vector<Frame> expected = Unwritten(kMaxHeldBlocks), flushed = Unwritten(kMaxHeldBlocks);
    EXPECT_EQ(PelorinQualityEncoderFlush(encoder.get(), flushed[0].data()),
              PelorinQualityEncoderFlush(untouched.get(), expected[0].data()));
    EXPECT_EQ(flushed, expected);
}

TEST(QualityEncoderStart, StartsAfreshWithTheModesWeights) {
    // Started over a used record, every quality and mode begins a new stream:
    // its frames are those of a record never used before.
    const std::vector<std::int16_t> samples = TestSignals(12)[1].samples;
    const std::vector<BlockKind> kinds(12, PELORIN_KIND_FLAGS_01);
    for (PelorinQuality quality : kQualities) {
        for (WeightingMode mode = PELORIN_WEIGHTING_EQUAL; mode <= PELORIN_WEIGHTING_PENALISE_1_4; ++mode) {
            const auto used = Started(PELORIN_QUALITY_MAX, mode == 1 ? 4 : 1);
            std::vector<Frame> frames = Unwritten(12);
            PelorinQualityEncoderWrite(used.get(), samples.data(), 12, nullptr, frames[0].data());
            ASSERT_EQ(PelorinQualityEncoderStart(used.get(), quality, mode), 0);
            frames = Unwritten(12);
            PelorinQualityEncoderBlocksWithKinds(used.get(), samples.data(), 12, frames[0].data(), kinds.data());
            EXPECT_EQ(frames, EncodeWhole(quality, samples, kinds, mode)) << "quality " << quality << ", mode " << mode;
            const PelorinEncoder& weights = StateOf(*used).reference;
            PelorinEncoder expected;
            PelorinEncoderReset(&expected);
            PelorinEncoderInit(&expected, mode);
            EXPECT_EQ(std::memcmp(weights.predictorWeights, expected.predictorWeights, sizeof expected.predictorWeights), 0);
        }
    }
}

// Writes the signal in chunks of the given sizes (cycled), then flushes,
// checking how many frames each call may write.
std::vector<Frame> EncodeInChunks(PelorinQuality quality, const std::vector<std::int16_t>& samples,
                                  const std::vector<BlockKind>& kinds, const std::vector<std::size_t>& chunks,
                                  const Reentry* reentry = nullptr) {
    const auto encoder = Started(quality);
    SetReentry(encoder.get(), reentry);
    const std::size_t blocks = kinds.size();
    std::vector<Frame> frames = Unwritten(blocks);
    std::size_t fed = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; fed < blocks; ++i) {
        const std::size_t count = std::min(chunks[i % chunks.size()], blocks - fed);
        const std::size_t wrote = PelorinQualityEncoderWrite(encoder.get(), samples.data() + fed * PELORIN_BLOCK_SAMPLES,
                                                             count, kinds.data() + fed, frames[written].data());
        EXPECT_LE(wrote, count);
        fed += count;
        written += wrote;
        const bool holds = (quality & ~PELORIN_QUALITY_NOISE_SHAPING) == PELORIN_QUALITY_MAX;
        EXPECT_LE(fed - written, holds ? PELORIN_QUALITY_MAX_HELD_BLOCKS : 0u) << "at " << fed;
    }
    written += PelorinQualityEncoderFlush(encoder.get(), frames[written].data());
    EXPECT_EQ(written, blocks);
    // Nothing is left to flush.
    EXPECT_EQ(PelorinQualityEncoderFlush(encoder.get(), nullptr), 0u);
    return frames;
}

TEST(QualityEncoderWrite, AnyChunkingGivesTheFramesOfOneCall) {
    constexpr std::size_t kBlocks = 70;
    std::vector<std::int16_t> samples = Concatenated(TestSignals(7));
    samples.resize(kBlocks * PELORIN_BLOCK_SAMPLES);
    const std::vector<BlockKind> kinds = MixedKinds(kBlocks);
    const std::vector<std::vector<std::size_t>> chunkings = {
        {1},                           // block by block
        {7},                           //
        {kMaxHeldBlocks},              // exactly the held blocks
        {kMaxDelay},                   // one more
        {0, 3, 0, 29, 1, 2, 40},       // irregular, with empty calls
        {kBlocks},                     // one call, then the flush
    };
    // Re-entries in the random walk and the tones, whose frames they change,
    // one with its section's end steered well after it; and one of a single
    // block so close to the end that the flush meets the run (in bursts of
    // noise that predictor 0 codes alike from any history).
    const Reentry reentries[] = {
        {9, 9000, 8000, 40}, {16, -12000, 3000, 0}, {kBlocks - 2, 20000, -20000, kBlocks - 1}};
    // Noise shaping too, whose window sees the blocks a re-entry chooses.
    for (PelorinQuality quality : std::initializer_list<PelorinQuality>{PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX,
                                   PELORIN_QUALITY_HIGH | PELORIN_QUALITY_NOISE_SHAPING,
                                   PELORIN_QUALITY_MAX | PELORIN_QUALITY_NOISE_SHAPING}) {
        for (const Reentry* reentry : {static_cast<const Reentry*>(nullptr), &reentries[0], &reentries[1], &reentries[2]}) {
            const std::vector<Frame> whole = EncodeWhole(quality, samples, kinds, PELORIN_WEIGHTING_EQUAL, reentry);
            if (reentry != nullptr && reentry != &reentries[2] && quality != PELORIN_QUALITY_REFERENCE) {
                EXPECT_TRUE(whole != EncodeWhole(quality, samples, kinds))
                    << "quality " << quality << ": the re-entry at " << reentry->firstBlock << " changed no frame";
            }
            for (const auto& chunks : chunkings) {
                EXPECT_EQ(EncodeInChunks(quality, samples, kinds, chunks, reentry), whole)
                    << "quality " << quality << ", first chunk " << chunks[0] << ", re-entry at "
                    << (reentry != nullptr ? static_cast<long>(reentry->firstBlock) : -1L);
            }
        }
    }
}

// The weighted squared error of the decoded frames, block by block in the
// order the encoder adds its costs, and the decoder's history at the end.
struct Decoded {
    double weightedError = 0.0;
    PelorinDecoder decoder{};
};

Decoded Decode(const std::vector<Frame>& frames, const std::vector<std::int16_t>& samples, const double weights[5]) {
    Decoded result;
    PelorinDecoderReset(&result.decoder);
    for (std::size_t block = 0; block < frames.size(); ++block) {
        std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
        EXPECT_EQ(PelorinDecodeFrame(&result.decoder, frames[block].data(), decoded, nullptr), PELORIN_DECODE_SAMPLES);
        double error = 0.0;
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            const double difference = decoded[n] - samples[block * PELORIN_BLOCK_SAMPLES + n];
            error += difference * difference;
        }
        result.weightedError += weights[frames[block][0] >> 4] * error;
    }
    return result;
}

TEST(MaxLookahead, TheCostOfThePathWrittenIsTheDecodedError) {
    // The look-ahead decides each block for the stream that is cheapest;
    // what it believes those frames cost must be what the decoder leaves,
    // exactly, or it has followed a coding the frames do not carry (a stream
    // kept alive after the frames went another way, say). The streams rarely
    // disagree at the full depth, so shorter look-aheads are tried too.
    constexpr std::size_t kBlocks = 48;
    for (WeightingMode mode : {WeightingMode{PELORIN_WEIGHTING_EQUAL}, WeightingMode{PELORIN_WEIGHTING_PENALISE_2_4},
                               WeightingMode{PELORIN_WEIGHTING_PENALISE_1_4}}) {
        for (const Signal& signal : TestSignals(kBlocks)) {
            for (const auto& [depth, chunk] : {std::pair{kMaxDelay, std::size_t{5}}, std::pair{kMaxDelay, kBlocks},
                                               std::pair{1, std::size_t{5}}, std::pair{2, kBlocks}, std::pair{4, std::size_t{7}}}) {
                const auto encoder = Started(PELORIN_QUALITY_MAX, mode);
                StateOf(*encoder).max.depth = depth;
                std::vector<Frame> frames = Unwritten(kBlocks);
                std::size_t written = 0;
                for (std::size_t fed = 0; fed < kBlocks; fed += chunk) {
                    written += PelorinQualityEncoderWrite(encoder.get(), signal.samples.data() + fed * PELORIN_BLOCK_SAMPLES,
                                                          std::min(chunk, kBlocks - fed), nullptr, frames[written].data());
                }
                PelorinQualityEncoderFlush(encoder.get(), frames[written].data());
                const QualityState& state = StateOf(*encoder);
                const Decoded decoded = Decode(frames, signal.samples, state.reference.predictorWeights);
                EXPECT_EQ(state.max.writtenCost, decoded.weightedError) << signal.name << ", mode " << mode << ", depth " << depth << ", chunk " << chunk;
                EXPECT_EQ(state.history.last, decoded.decoder.lastOutput) << signal.name << ", mode " << mode;
                EXPECT_EQ(state.history.secondLast, decoded.decoder.secondLastOutput) << signal.name << ", mode " << mode;
            }
        }
    }
}

// 16 KB: the least that threads may have on this system, twice the stack the
// header promises for an optimised build. Unoptimised and sanitized builds
// keep every value in memory, with guard zones: they get 64 KB.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIN_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PELORIN_TEST_SANITIZED 1
#endif
#if defined(__OPTIMIZE__) && !defined(PELORIN_TEST_SANITIZED)
constexpr std::size_t kSmallStack = 16384;
static_assert(PELORIN_QUALITY_ENCODER_STACK_BYTES <= kSmallStack / 2);
#else
constexpr std::size_t kSmallStack = 65536;
#endif

// Runs job on a thread with the given stack size.
void OnThreadWithStack(std::size_t stackBytes, void (*job)(void*), void* argument) {
    struct Call {
        void (*job)(void*);
        void* argument;
    } call{job, argument};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* p) -> void* {
                      const Call* c = static_cast<Call*>(p);
                      c->job(c->argument);
                      return nullptr;
                  },
                  &call),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
}

TEST(QualityEncoderStack, EncodesOnAThreadWithASmallStack) {
    // The record is the host's (here on the heap); the call itself must fit
    // the stack the header documents, well within the smallest stack a
    // thread can have here. Overrunning it crashes the test.
    // With a re-entry and a steered section end too: the blocks chosen for
    // both histories run their own search.
    struct Job {
        PelorinQuality quality;
        const Reentry* reentry;
        std::vector<std::int16_t> samples;
        std::vector<Frame> frames;
    };
    const Reentry reentry{9, 9000, 8000, 40};
    for (PelorinQuality quality : kQualities) {
        for (const Reentry* withReentry : {static_cast<const Reentry*>(nullptr), &reentry}) {
            Job job{quality, withReentry, Concatenated(TestSignals(8)), {}};
            job.frames = Unwritten(job.samples.size() / PELORIN_BLOCK_SAMPLES);
            OnThreadWithStack(kSmallStack, [](void* p) {
                Job& j = *static_cast<Job*>(p);
                const auto encoder = Started(j.quality);
                SetReentry(encoder.get(), j.reentry);
                PelorinQualityEncoderBlocks(encoder.get(), j.samples.data(), j.frames.size(), j.frames[0].data(),
                                            PELORIN_KIND_FLAGS_00);
            }, &job);
            const std::vector<BlockKind> kinds(job.frames.size(), PELORIN_KIND_FLAGS_00);
            EXPECT_EQ(job.frames, EncodeWhole(quality, job.samples, kinds, PELORIN_WEIGHTING_EQUAL, withReentry))
                << "quality " << quality;
        }
    }
}

// A segment as the header defines it: a fresh encoder run over the lead-in
// and the segment as one stream, the lead-in's frames dropped.
std::vector<Frame> SegmentAsDocumented(PelorinQuality quality, const std::int16_t* samples, std::size_t lead,
                                       std::size_t count, const BlockKind* kinds) {
    std::vector<BlockKind> allKinds(lead, PELORIN_KIND_FLAGS_00);
    allKinds.insert(allKinds.end(), kinds, kinds + count);
    const std::vector<std::int16_t> stream(samples - lead * PELORIN_BLOCK_SAMPLES, samples + count * PELORIN_BLOCK_SAMPLES);
    const std::vector<Frame> frames = EncodeWhole(quality, stream, allKinds);
    return {frames.begin() + static_cast<std::ptrdiff_t>(lead), frames.end()};
}

std::vector<Frame> Segment(PelorinQuality quality, const std::int16_t* samples, std::size_t lead, std::size_t count,
                           const BlockKind* kinds) {
    std::vector<Frame> frames = Unwritten(count);
    EXPECT_EQ(PelorinQualityEncodeSegment(quality, PELORIN_WEIGHTING_EQUAL, samples, lead, count, kinds,
                                          count > 0 ? frames[0].data() : nullptr),
              0);
    return frames;
}

TEST(QualityEncodeSegment, IsTheStreamFromItsLeadInWithTheLeadInsFramesDropped) {
    // Lead-ins and segments longer and shorter than the blocks MAX holds, so
    // that the lead-in's last frames come out before, with, or after the
    // segment's first.
    // Smooth signals, where the history a segment starts from shows in its
    // frames for a long time.
    const std::vector<Signal> signals = TestSignals(100);
    const struct {
        std::size_t lead;
        std::size_t count;
    } cases[] = {{0, 1}, {0, 30}, {1, 1}, {3, 2}, {10, 4}, {17, 3}, {20, 16}, {32, 40}, {40, 1}, {33, 0}};
    const std::vector<BlockKind> kinds = MixedKinds(100);
    for (const Signal& signal : {signals[1], signals[2]}) {
        for (PelorinQuality quality : kQualities) {
            for (const auto& c : cases) {
                const std::size_t start = 50;
                const std::int16_t* at = signal.samples.data() + start * PELORIN_BLOCK_SAMPLES;
                EXPECT_EQ(Segment(quality, at, c.lead, c.count, kinds.data() + start),
                          SegmentAsDocumented(quality, at, c.lead, c.count, kinds.data() + start))
                    << signal.name << ", quality " << quality << ", lead " << c.lead << ", count " << c.count;
            }
        }
    }
}

TEST(QualityEncodeSegment, RefusesAnUnknownQualityOrModeAndWritesNothing) {
    const std::vector<std::int16_t> samples = TestSignals(4)[0].samples;
    for (const auto& [quality, mode] : {std::pair{3, 1}, std::pair{-1, 1}, std::pair{2, 0}, std::pair{1, 5}}) {
        std::vector<Frame> frames = Unwritten(4);
        EXPECT_EQ(PelorinQualityEncodeSegment(quality, static_cast<WeightingMode>(mode), samples.data(), 0, 4, nullptr,
                                              frames[0].data()),
                  -1);
        EXPECT_EQ(frames, Unwritten(4)) << "quality " << quality << ", mode " << mode;
    }
}

TEST(QualityEncodeSegment, SegmentsOnManyThreadsGiveTheFramesOfOneThread) {
    // A long stream cut as the header says, each segment with the lead-in it
    // has; the last segment is shorter.
    constexpr std::size_t kSegment = PELORIN_QUALITY_SEGMENT_BLOCKS;
    constexpr std::size_t kLead = PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS;
    const std::size_t blocks = 2 * kSegment + 100;
    // Tones and hiss: smooth, so that a segment's start shows in its frames.
    const std::vector<std::int16_t> samples = TestSignals(static_cast<int>(blocks))[2].samples;
    const std::vector<BlockKind> kinds = MixedKinds(blocks);
    auto encodeSegment = [&](std::size_t first, std::vector<Frame>& frames) {
        const std::size_t lead = std::min(kLead, first);
        const std::size_t count = std::min(kSegment, blocks - first);
        ASSERT_EQ(PelorinQualityEncodeSegment(PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL,
                                              samples.data() + first * PELORIN_BLOCK_SAMPLES, lead, count,
                                              kinds.data() + first, frames[first].data()),
                  0);
    };
    std::vector<Frame> serial = Unwritten(blocks);
    for (std::size_t first = 0; first < blocks; first += kSegment) encodeSegment(first, serial);
    std::vector<Frame> parallel = Unwritten(blocks);
    std::vector<std::thread> threads;
    for (std::size_t first = 0; first < blocks; first += kSegment) {
        threads.emplace_back([&, first] { encodeSegment(first, parallel); });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(parallel, serial);
    // And the short last segment, with a whole lead-in, is the documented one.
    const std::size_t last = 2 * kSegment;
    const std::vector<Frame> expected = SegmentAsDocumented(PELORIN_QUALITY_MAX, samples.data() + last * PELORIN_BLOCK_SAMPLES,
                                                            kLead, blocks - last, kinds.data() + last);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), serial.begin() + static_cast<std::ptrdiff_t>(last)));
}


// Tones over a hiss, long: smooth, so that the history a segment's search
// starts from shows in its frames for many blocks.
std::vector<std::int16_t> LongTones(std::size_t blocks) {
    const double pi = 3.14159265358979323846;
    const std::vector<std::int16_t> hiss = pelorin::test::Noise(blocks * PELORIN_BLOCK_SAMPLES, 60.0, 11);
    std::vector<std::int16_t> samples(hiss.size());
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n);
        samples[n] = ToSample(9000.0 * std::sin(2.0 * pi * t / 97.3) + 4000.0 * std::sin(2.0 * pi * t / 11.1) + hiss[n]);
    }
    return samples;
}

constexpr std::size_t kSegment = PELORIN_QUALITY_SEGMENT_BLOCKS;
constexpr std::size_t kLead = PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS;

// The segment of the sound that starts at block first, at MAX, into frames.
void EncodeSegmentAt(const std::vector<std::int16_t>& samples, const std::vector<BlockKind>& kinds, std::size_t first,
                     std::size_t blocks, std::vector<Frame>& frames) {
    EXPECT_EQ(PelorinQualityEncodeSegment(PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL,
                                          samples.data() + first * PELORIN_BLOCK_SAMPLES, std::min(kLead, first),
                                          std::min(kSegment, blocks - first), kinds.data() + first, frames[first].data()),
              0);
}

// The first blocks of a sound, segment by segment, one after another or each
// on a thread of its own.
std::vector<Frame> Segmented(const std::vector<std::int16_t>& samples, const std::vector<BlockKind>& kinds,
                             std::size_t blocks, bool threaded) {
    std::vector<Frame> frames = Unwritten(blocks);
    std::vector<std::thread> threads;
    for (std::size_t first = 0; first < blocks; first += kSegment) {
        if (threaded) {
            threads.emplace_back([&, first] { EncodeSegmentAt(samples, kinds, first, blocks, frames); });
        } else {
            EncodeSegmentAt(samples, kinds, first, blocks, frames);
        }
    }
    for (std::thread& thread : threads) thread.join();
    return frames;
}

// The same for fewer blocks of the sound, from its segments: a whole
// segment depends only on its lead-in and its own blocks, so only the last,
// cut short, is encoded again.
std::vector<Frame> SegmentedStart(const std::vector<Frame>& segmented, const std::vector<std::int16_t>& samples,
                                  const std::vector<BlockKind>& kinds, std::size_t blocks) {
    const std::size_t last = blocks / kSegment * kSegment;
    std::vector<Frame> frames(segmented.begin(), segmented.begin() + static_cast<std::ptrdiff_t>(last));
    frames.resize(blocks, Unwritten(1)[0]);
    if (last < blocks) EncodeSegmentAt(samples, kinds, last, blocks, frames);
    return frames;
}

// The first block whose frame differs (or the shorter length), or -1: long
// sounds are not worth printing whole.
long FirstDifference(const std::vector<Frame>& frames, const std::vector<Frame>& expected) {
    const auto [at, _] = std::mismatch(frames.begin(), frames.end(), expected.begin(), expected.end());
    return at == frames.end() && frames.size() == expected.size() ? -1 : static_cast<long>(at - frames.begin());
}

// A record given the first blocks of a sound, and the frames it wrote.
struct Given {
    std::unique_ptr<PelorinQualityEncoder> encoder;
    std::vector<Frame> frames;
};

// The frames of the first blocks of a sound, from a copy of a record given
// its blocks before from: the rest written in chunks of the given sizes
// (cycled), then flushed, after the frames the record wrote.
std::vector<Frame> WrittenOn(const Given& given, std::size_t from, const std::vector<std::int16_t>& samples,
                             const std::vector<BlockKind>& kinds, std::size_t blocks,
                             const std::vector<std::size_t>& chunks) {
    const auto encoder = std::make_unique<PelorinQualityEncoder>(*given.encoder);
    std::vector<Frame> frames = given.frames;
    std::size_t written = frames.size();
    frames.resize(blocks + PELORIN_QUALITY_MAX_HELD_BLOCKS, Unwritten(1)[0]);  // room for a wrong flush
    for (std::size_t fed = from, i = 0; fed < blocks; ++i) {
        const std::size_t count = std::min(chunks[i % chunks.size()], blocks - fed);
        const std::size_t wrote = PelorinQualityEncoderWrite(encoder.get(), samples.data() + fed * PELORIN_BLOCK_SAMPLES,
                                                             count, kinds.data() + fed, frames[written].data());
        EXPECT_LE(wrote, count) << "at block " << fed;
        fed += count;
        written += wrote;
        EXPECT_LE(fed - written, PELORIN_QUALITY_MAX_HELD_BLOCKS) << "at block " << fed;
    }
    written += PelorinQualityEncoderFlush(encoder.get(), frames[written].data());
    EXPECT_EQ(written, blocks);
    frames.resize(blocks);
    return frames;
}

TEST(MaxSegments, TheSerialPassWritesTheFramesOfTheSegments) {
    // Sounds that end on either side of where a lead-in and a segment start,
    // at MAX with block kinds: one Blocks call, Write at any chunking and
    // the segments on any threads give the same frames. The digests pin
    // them in every build; those of one segment or less are the frames the
    // serial pass wrote before it was cut.
    constexpr std::size_t kLongest = 2 * kSegment + 20;
    const struct {
        const char* name;
        std::size_t blocks;
        std::uint64_t digest;
    } sounds[] = {
        {"ends inside the first lead-in", kSegment - 10, 6711574289318351140u},
        {"one segment", kSegment, 17678317463803626249u},
        {"one block past", kSegment + 1, 18049868205520869470u},
        {"ends while the first segment's last frames wait", kSegment + 5, 8868558071040151998u},
        {"two segments and a bit", kLongest, 548231465170163789u},
    };
    const std::vector<std::int16_t> samples = LongTones(kLongest);
    const std::vector<BlockKind> kinds = MixedKinds(kLongest);
    const std::vector<Frame> segmented = Segmented(samples, kinds, kLongest, true);
    // The serial doors differ in how the blocks near a cut are given, so each
    // starts from a copy of a record given the blocks up to a little before
    // the cut: the first, or, for the longest, the second.
    const std::size_t starts[] = {kSegment - 400, 2 * kSegment - 400};
    Given given[2];
    for (int g = 0; g < 2; ++g) {
        given[g].encoder = g == 0 ? Started(PELORIN_QUALITY_MAX) : std::make_unique<PelorinQualityEncoder>(*given[0].encoder);
        given[g].frames = g == 0 ? std::vector<Frame>{} : given[0].frames;
        const std::size_t from = g == 0 ? 0 : starts[0];
        const std::size_t written = given[g].frames.size();
        given[g].frames.resize(starts[g], Unwritten(1)[0]);
        given[g].frames.resize(written + PelorinQualityEncoderWrite(given[g].encoder.get(), samples.data() + from * PELORIN_BLOCK_SAMPLES,
                                                                    starts[g] - from, kinds.data() + from,
                                                                    given[g].frames[written].data()));
    }
    const std::vector<std::vector<std::size_t>> chunkings = {
        {kLongest},   // the rest in one call
        {1},          // block by block
        {7, 13, 29},  // calls across the lead-in's and the segment's start
        {400 - kLead, kLead},  // calls that end where the lead-in and the segment start
    };
    for (const auto& sound : sounds) {
        const std::vector<Frame> expected = SegmentedStart(segmented, samples, kinds, sound.blocks);
        EXPECT_EQ(Digest(expected), sound.digest) << sound.name;
        const int g = sound.blocks > starts[1] ? 1 : 0;
        for (std::size_t c = 0; c < chunkings.size(); ++c) {
            EXPECT_EQ(FirstDifference(WrittenOn(given[g], starts[g], samples, kinds, sound.blocks, chunkings[c]), expected), -1)
                << sound.name << ", chunking " << c;
        }
    }
    // A Flush before a segment starts, even in its lead-in, changes frames
    // before the segment but none from its first block on.
    const std::vector<Frame> expected = SegmentedStart(segmented, samples, kinds, kSegment + 20);
    for (std::size_t flushAt : {starts[0] + 1, kSegment - kLead, kSegment - 3}) {
        const auto encoder = std::make_unique<PelorinQualityEncoder>(*given[0].encoder);
        std::vector<Frame> frames = given[0].frames;
        std::size_t written = frames.size();
        frames.resize(kSegment + 20 + PELORIN_QUALITY_MAX_HELD_BLOCKS, Unwritten(1)[0]);
        for (const auto& [from, to] : {std::pair{starts[0], flushAt}, std::pair{flushAt, kSegment + 20}}) {
            written += PelorinQualityEncoderWrite(encoder.get(), samples.data() + from * PELORIN_BLOCK_SAMPLES, to - from,
                                                  kinds.data() + from, frames[written].data());
            written += PelorinQualityEncoderFlush(encoder.get(), frames[written].data());
        }
        ASSERT_EQ(written, kSegment + 20);
        EXPECT_TRUE(std::equal(expected.begin() + kSegment, expected.end(), frames.begin() + kSegment))
            << "flushed at block " << flushAt;
    }
    // The longest from its start: one segment after another on one thread,
    // and one Blocks call on a thread with a small stack.
    EXPECT_EQ(FirstDifference(Segmented(samples, kinds, kLongest, false), segmented), -1) << "one thread";
    struct Job {
        const std::vector<std::int16_t>* samples;
        const std::vector<BlockKind>* kinds;
        std::vector<Frame> frames;
    } job{&samples, &kinds, Unwritten(kLongest)};
    OnThreadWithStack(kSmallStack, [](void* p) {
        Job& j = *static_cast<Job*>(p);
        const auto encoder = Started(PELORIN_QUALITY_MAX);
        PelorinQualityEncoderBlocksWithKinds(encoder.get(), j.samples->data(), kLongest, j.frames[0].data(),
                                             j.kinds->data());
    }, &job);
    EXPECT_EQ(FirstDifference(job.frames, segmented), -1) << "one Blocks call";
}

// A sound in memory as a repeat's source.
struct SoundSource {
    const std::vector<std::int16_t>* samples;
    std::size_t next = 0;  // the next block to read

    static int Rewind(void* user) {
        static_cast<SoundSource*>(user)->next = 0;
        return 0;
    }
    static std::ptrdiff_t Read(void* user, std::int16_t* samples, std::size_t blocks) {
        SoundSource& sound = *static_cast<SoundSource*>(user);
        const std::size_t count = std::min(blocks, sound.samples->size() / PELORIN_BLOCK_SAMPLES - sound.next);
        std::copy_n(sound.samples->data() + sound.next * PELORIN_BLOCK_SAMPLES, count * PELORIN_BLOCK_SAMPLES, samples);
        sound.next += count;
        return static_cast<std::ptrdiff_t>(count);
    }
};

TEST(MaxSegments, ARepeatedSoundIsOneSerialPass) {
    // Segments know nothing of a re-entry, so a sound with a repeated
    // section is not cut, however long: PelorinQualityEncodeRepeat and a
    // host that plans, sets the re-entry and writes in chunks give the
    // frames written before there were cuts (the digest).
    constexpr std::size_t kBlocks = kSegment + 20;
    const std::vector<std::int16_t> samples = LongTones(kBlocks);
    const std::vector<BlockKind> kinds = MixedKinds(kBlocks);
    // A section far from the cut, whose plan's passes are short. (A section
    // near the cut, whose passes run past it, takes longer to plan.)
    constexpr std::size_t kFirst = 100;
    constexpr std::size_t kEnd = 140;
    std::vector<Frame> frames = Unwritten(kBlocks);
    ASSERT_EQ(PelorinQualityEncodeRepeat(PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL, samples.data(), kBlocks,
                                         kinds.data(), kFirst, kEnd, frames[0].data()),
              0);
    EXPECT_EQ(Digest(frames), 16570876698226045993u);
    SoundSource sound{&samples};
    const PelorinRepeatSource source{&sound, SoundSource::Rewind, SoundSource::Read};
    PelorinRepeatPlan plan;
    ASSERT_EQ(PelorinQualityPlanRepeat(PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL, kFirst, kEnd, &source, &plan), 0);
    ASSERT_EQ(plan.reenter, 1);
    const Reentry reentry{kFirst, plan.lastOutput, plan.secondLastOutput, plan.steer != 0 ? kEnd : 0};
    EXPECT_EQ(FirstDifference(EncodeInChunks(PELORIN_QUALITY_MAX, samples, kinds, {7, 13, 29}, &reentry), frames), -1);
}

}  // namespace
}  // namespace pelorin::quality::test
