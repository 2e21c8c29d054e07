// The repeat's plan, found by passes over a sound the caller streams, and
// the whole-sound repeat built on it: the frames stay those pinned here,
// a streamed source plans what memory does, and a source that fails stops
// the plan without a word written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "frame_digest.h"
#include "pelorin.h"
#include "quality/pass_reader.h"
#include "quality_signals.h"

namespace pelorin::quality::test {
namespace {

constexpr std::size_t kBlocks = 64;

// Sections and sounds whose plans differ: a long loop of a chord over hiss,
// short sections inside the run chosen for both histories (where the
// history that ends the section moves with the re-entry's, so the passes
// go on), and noise whose history never reproduces itself.
struct Sound {
    const char* name;
    std::vector<std::int16_t> samples;  // kBlocks blocks
    PelorinQuality quality;
    std::size_t firstBlock;
    std::size_t endBlock;
};

std::vector<std::int16_t> TwoSines(double slowTone) {
    std::vector<std::int16_t> samples(kBlocks * PELORIN_BLOCK_SAMPLES);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n);
        samples[n] = ToSample(8000.0 * std::sin(slowTone * t) + 3000.0 * std::sin(0.31 * t));
    }
    return samples;
}

std::vector<Sound> Sounds() {
    const std::vector<std::int16_t> restless = pelorin::test::Noise(kBlocks * PELORIN_BLOCK_SAMPLES, 5600, 13);
    return {
        {"chord", ChordLoop(40, kBlocks), PELORIN_QUALITY_HIGH, 12, 52},
        {"chord", ChordLoop(40, kBlocks), PELORIN_QUALITY_MAX, 12, 52},
        {"two sines", TwoSines(0.11), PELORIN_QUALITY_HIGH, 12, 16},
        {"two sines", TwoSines(0.21), PELORIN_QUALITY_MAX, 12, 14},
        {"restless noise", restless, PELORIN_QUALITY_MAX, 3, 4},
        {"two sines to the end", TwoSines(0.11), PELORIN_QUALITY_MAX, 60, kBlocks},
    };
}

std::vector<Frame> WholeSoundRepeat(const Sound& sound) {
    std::vector<Frame> frames(kBlocks);
    EXPECT_EQ(PelorinQualityEncodeRepeat(sound.quality, PELORIN_WEIGHTING_EQUAL, sound.samples.data(), kBlocks,
                                         nullptr, sound.firstBlock, sound.endBlock, frames[0].data()),
              0)
        << sound.name;
    return frames;
}

TEST(RepeatPlan, WholeSoundFramesAreTheSameEveryBuild) {
    // The frames hosts already ship: a change to the passes or the plan's
    // choice changes these digests on purpose only.
    const std::uint64_t expected[] = {17990780466486294020u, 2338120139722057283u,  16917783948794099663u,
                                      9750357218425088825u,  12476356970670072030u, 1654702962213187588u};
    const std::vector<Sound> sounds = Sounds();
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        EXPECT_EQ(Digest(WholeSoundRepeat(sounds[i])), expected[i])
            << sounds[i].name << " at quality " << sounds[i].quality;
    }
}

TEST(RepeatPlan, MaxFramesAroundAShortChordLoopsReentry) {
    // At max the search around a re-entry follows each way through a block
    // for both decoders, the stream's and the one that jumped back, and
    // merges two ways only where both decoders stand alike. This loop's
    // frames change if the merge overlooks either decoder's last sample.
    const Sound loop{"chord, a 24-block loop", ChordLoop(24, kBlocks), PELORIN_QUALITY_MAX, 20, 44};
    EXPECT_EQ(Digest(WholeSoundRepeat(loop)), 5749409450628711580u);
}

TEST(RepeatPlan, PlansThatRestOnHowTheRepeatIsHeard) {
    // The plan is chosen by what a player hears over the first pass and one
    // repeat: these sounds' plans change if the measure stops at the
    // section's end rather than the blocks after it that a steered end
    // moves (the chord), or counts the seam's blocks twice (the sines).
    std::vector<std::int16_t> sinesOverHiss = TwoSines(0.07);
    const std::vector<std::int16_t> hiss = pelorin::test::Noise(sinesOverHiss.size(), 900.0, 40);
    for (std::size_t n = 0; n < sinesOverHiss.size(); ++n) sinesOverHiss[n] = ToSample(sinesOverHiss[n] + hiss[n]);
    const struct {
        Sound sound;
        std::uint64_t digest;
    } cases[] = {
        {{"chord, a 27-block loop", ChordLoop(27, kBlocks), PELORIN_QUALITY_HIGH, 10, 37}, 5938531700159814794u},
        {{"two sines over hiss", sinesOverHiss, PELORIN_QUALITY_HIGH, 20, 40}, 7707459799725276282u},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest(WholeSoundRepeat(c.sound)), c.digest) << c.sound.name;
}

// A host's stream of samples (not a whole number of blocks: the last is
// padded here, as a host pads it), read through the source's callbacks,
// which can be made to fail at a given call.
class StreamedSound {
public:
    explicit StreamedSound(std::vector<std::int16_t> samples) : samples_(std::move(samples)) {}

    PelorinRepeatSource Source() { return {this, Rewind, Read}; }
    int rewinds = 0;
    int reads = 0;
    std::size_t furthestBlock = 0;  // one past the last block read
    int failRewind = 0;             // this rewind (counted from 1) fails
    int failRead = 0;               // this read fails
    int overlongRead = 0;           // this read says it wrote more than asked

private:
    static int Rewind(void* user) {
        StreamedSound& sound = *static_cast<StreamedSound*>(user);
        sound.next_ = 0;
        return ++sound.rewinds == sound.failRewind ? -1 : 0;
    }

    static std::ptrdiff_t Read(void* user, std::int16_t* samples, std::size_t blocks) {
        StreamedSound& sound = *static_cast<StreamedSound*>(user);
        ++sound.reads;
        if (sound.reads == sound.failRead) return -1;
        if (sound.reads == sound.overlongRead) return static_cast<std::ptrdiff_t>(blocks + 1);
        const std::size_t left = sound.samples_.size() - sound.next_;
        const std::size_t count = std::min(blocks * PELORIN_BLOCK_SAMPLES, left);
        std::copy_n(sound.samples_.begin() + static_cast<std::ptrdiff_t>(sound.next_), count, samples);
        const std::size_t whole = (count + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
        std::fill(samples + count, samples + whole * PELORIN_BLOCK_SAMPLES, std::int16_t{0});
        sound.next_ += count;
        sound.furthestBlock = std::max(sound.furthestBlock, (sound.next_ + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES);
        return static_cast<std::ptrdiff_t>(whole);
    }

    std::vector<std::int16_t> samples_;
    std::size_t next_ = 0;
};

// The frames a host encodes once it has the plan.
std::vector<Frame> EncodePlanned(const Sound& sound, const std::vector<std::int16_t>& samples,
                                 const PelorinRepeatPlan& plan) {
    PelorinQualityEncoder encoder;
    EXPECT_EQ(PelorinQualityEncoderStart(&encoder, sound.quality, PELORIN_WEIGHTING_EQUAL), 0);
    if (plan.reenter != 0) {
        EXPECT_EQ(PelorinQualityEncoderSetReentry(&encoder, sound.firstBlock, plan.lastOutput, plan.secondLastOutput), 0);
        if (plan.steer != 0) {
            EXPECT_EQ(PelorinQualityEncoderSetSectionEnd(&encoder, sound.endBlock), 0);
        }
    }
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<Frame> frames(blocks);
    PelorinQualityEncoderBlocks(&encoder, samples.data(), blocks, frames[0].data(), PELORIN_KIND_FLAGS_00);
    return frames;
}

TEST(RepeatPlan, StreamedIsTheWholeSoundsPlan) {
    // Each sound's plan takes more passes than one per plan and its
    // measure (five) to a history that reproduces itself (the noise never
    // finds one), and the chord at max is steered. The frames the plan
    // gives are the whole-sound repeat's.
    bool steeredAfterPasses = false;
    for (const Sound& sound : Sounds()) {
        StreamedSound streamed(sound.samples);
        const PelorinRepeatSource source = streamed.Source();
        PelorinRepeatPlan plan{};
        ASSERT_EQ(PelorinQualityPlanRepeat(sound.quality, PELORIN_WEIGHTING_EQUAL, sound.firstBlock, sound.endBlock,
                                           &source, &plan),
                  0)
            << sound.name;
        EXPECT_EQ(plan.reenter, 1) << sound.name;
        EXPECT_EQ(EncodePlanned(sound, sound.samples, plan), WholeSoundRepeat(sound))
            << sound.name << " at quality " << sound.quality;
        EXPECT_GT(streamed.rewinds, 5) << sound.name << ": the fixture no longer needs a second pass";
        steeredAfterPasses = steeredAfterPasses || plan.steer != 0;
    }
    EXPECT_TRUE(steeredAfterPasses) << "no sound here is steered";
}

TEST(RepeatPlan, AHeardTieKeepsTheSectionEndUnsteered) {
    // Silence repeats exactly however its end is coded, so both plans are
    // heard alike: steering, which changes what the section ends with, is
    // kept for a repeat that it makes sound better.
    const std::vector<std::int16_t> silence(40 * PELORIN_BLOCK_SAMPLES, 0);
    for (PelorinQuality quality : {PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX}) {
        StreamedSound streamed(silence);
        const PelorinRepeatSource source = streamed.Source();
        PelorinRepeatPlan plan{};
        ASSERT_EQ(PelorinQualityPlanRepeat(quality, PELORIN_WEIGHTING_EQUAL, 10, 30, &source, &plan), 0) << quality;
        EXPECT_EQ(plan.reenter, 1) << quality;
        EXPECT_EQ(plan.steer, 0) << quality;
    }
}

TEST(RepeatPlan, PassesReadWhatTheyNeedAndPadTheLastBlock) {
    // A long sound is read only to a little past its section; a sound that
    // ends in a part block, padded by the host, plans as the padded sound.
    std::vector<std::int16_t> samples = TwoSines(0.11);
    const std::vector<std::int16_t> hiss = pelorin::test::Noise(40 * kBlocks * PELORIN_BLOCK_SAMPLES, 2000, 3);
    samples.insert(samples.end(), hiss.begin(), hiss.end());
    StreamedSound longSound(samples);
    const PelorinRepeatSource source = longSound.Source();
    PelorinRepeatPlan plan{};
    ASSERT_EQ(PelorinQualityPlanRepeat(PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL, 12, 16, &source, &plan), 0);
    EXPECT_LT(longSound.furthestBlock, 16u + 8u + 2u * 48u) << "a pass read on to block " << longSound.furthestBlock;

    Sound cut{"two sines cut short", TwoSines(0.11), PELORIN_QUALITY_HIGH, 50, kBlocks};
    cut.samples.resize(cut.samples.size() - 11);
    StreamedSound streamed(cut.samples);
    const PelorinRepeatSource cutSource = streamed.Source();
    ASSERT_EQ(PelorinQualityPlanRepeat(cut.quality, PELORIN_WEIGHTING_EQUAL, cut.firstBlock, cut.endBlock, &cutSource,
                                       &plan),
              0);
    cut.samples.resize(kBlocks * PELORIN_BLOCK_SAMPLES, 0);
    EXPECT_EQ(EncodePlanned(cut, cut.samples, plan), WholeSoundRepeat(cut));
}

TEST(RepeatPlan, RefusesBadArgumentsAndFailingSources) {
    const Sound sound = Sounds()[2];
    const PelorinRepeatPlan untouched{7, 7, 7, 7};
    struct Case {
        const char* name;
        PelorinQuality quality;
        int mode;
        std::size_t firstBlock, endBlock;
        int failRewind, failRead, overlongRead;
        bool noSource, noRead, noPlan;
        int expected;
    };
    const Case cases[] = {
        {"unknown quality", 3, PELORIN_WEIGHTING_EQUAL, 12, 16, 0, 0, 0, false, false, false, -1},
        {"unknown mode", PELORIN_QUALITY_HIGH, 5, 12, 16, 0, 0, 0, false, false, false, -1},
        {"empty section", PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL, 12, 12, 0, 0, 0, false, false, false, -1},
        {"null source", PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL, 12, 16, 0, 0, 0, true, false, false, -1},
        {"null read", PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL, 12, 16, 0, 0, 0, false, true, false, -1},
        {"null plan", PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL, 12, 16, 0, 0, 0, false, false, true, -1},
        {"first rewind fails", PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL, 12, 16, 1, 0, 0, false, false, false, -1},
        {"a later rewind fails", PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL, 12, 16, 4, 0, 0, false, false, false, -1},
        {"first read fails", PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL, 12, 16, 0, 1, 0, false, false, false, -1},
        {"a read mid-pass fails", PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL, 40, 64, 0, 6, 0, false, false, false, -1},
        {"a read writes too much", PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL, 12, 16, 0, 0, 3, false, false, false, -1},
        {"section past the end", PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL, 60, 65, 0, 0, 0, false, false, false, -2},
    };
    for (const Case& c : cases) {
        StreamedSound streamed(sound.samples);
        streamed.failRewind = c.failRewind;
        streamed.failRead = c.failRead;
        streamed.overlongRead = c.overlongRead;
        PelorinRepeatSource source = streamed.Source();
        if (c.noRead) source.read = nullptr;
        PelorinRepeatPlan plan = untouched;
        EXPECT_EQ(PelorinQualityPlanRepeat(c.quality, static_cast<WeightingMode>(c.mode), c.firstBlock, c.endBlock,
                                           c.noSource ? nullptr : &source, c.noPlan ? nullptr : &plan),
                  c.expected)
            << c.name;
        EXPECT_EQ(std::memcmp(&plan, &untouched, sizeof plan), 0) << c.name;
    }
    // At reference the re-entry changes nothing: no pass reads the sound.
    StreamedSound streamed(sound.samples);
    const PelorinRepeatSource source = streamed.Source();
    PelorinRepeatPlan plan = untouched;
    EXPECT_EQ(PelorinQualityPlanRepeat(PELORIN_QUALITY_REFERENCE, PELORIN_WEIGHTING_EQUAL, 12, 16, &source, &plan), 0);
    EXPECT_EQ(plan.reenter, 0);
    EXPECT_EQ(streamed.rewinds + streamed.reads, 0);
}

TEST(RepeatPlan, PassWindowKeepsTheBlocksNotYetDecoded) {
    // Each sample tells its block and place, so a block the window gives
    // after others were dropped and more read shows where it came from.
    std::vector<std::int16_t> samples(1000 * PELORIN_BLOCK_SAMPLES);
    for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<std::int16_t>(n % 30000);
    StreamedSound streamed(samples);
    const PelorinRepeatSource source = streamed.Source();
    PassReader reader(source);
    ASSERT_TRUE(reader.Rewind());
    // As a pass goes: the encoder holds up to kMaxHeldBlocks blocks back.
    std::size_t read = 0;
    for (std::size_t held : {std::size_t{0}, std::size_t{5}, std::size_t{kMaxHeldBlocks}, std::size_t{1},
                             std::size_t{kMaxHeldBlocks}, std::size_t{kMaxHeldBlocks}, std::size_t{0}}) {
        const std::size_t keepFrom = read - std::min(held, read);
        const std::ptrdiff_t got = reader.Read(keepFrom);
        ASSERT_GT(got, 0);
        read += static_cast<std::size_t>(got);
        for (std::size_t block = keepFrom; block < read; ++block) {
            const std::int16_t* given = reader.Block(block);
            const std::vector<std::int16_t> expected(samples.begin() + static_cast<std::ptrdiff_t>(block * PELORIN_BLOCK_SAMPLES),
                                                     samples.begin() + static_cast<std::ptrdiff_t>((block + 1) * PELORIN_BLOCK_SAMPLES));
            ASSERT_EQ(std::vector<std::int16_t>(given, given + PELORIN_BLOCK_SAMPLES), expected)
                << "block " << block << ", kept from " << keepFrom;
        }
    }
    EXPECT_FALSE(reader.Ended());
}

}  // namespace
}  // namespace pelorin::quality::test
