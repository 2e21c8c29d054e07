// A repeated section as the command encodes it, streaming the file in
// passes through the reading chain its encode runs (SoundStreams), gives the
// frames of the library's whole-sound repeat.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encode/repeat_setup.h"
#include "pipeline/core/encode_channel.h"
#include "pipeline/core/gain.h"
#include "pipeline/sound/resample.h"
#include "pipeline/sound/sound_streams.h"
#include "output/progress.h"
#include "../support/test_signals.h"

namespace pelorin::tool {
namespace {

// A mono 16-bit WAV in the test's temporary directory, removed with it.
class WavFile {
public:
    WavFile(const std::vector<std::int16_t>& samples, const std::string& name)
        : path_(testing::TempDir() + "/pelorin-" + std::to_string(getpid()) + "-" + name + ".wav") {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << path_;
        sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(file);
    }
    ~WavFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Encoded {
    std::optional<pipeline::Reentry> reentry;
    std::vector<std::uint8_t> frames;
};

Encoded CommandFrames(const std::string& path, PelorinQuality quality, const pipeline::RepeatSection& section,
                      const pipeline::StreamSettings& settings) {
    pipeline::EncodeOptions options;
    options.quality = quality;
    options.endFrame = false;
    options.segmented = false;
    AddRepeatMarks(section, options.kinds);
    options.reentry =
        FindReentry(options, section, {[&] { return std::make_unique<pipeline::SoundReader>(path); }, settings, path});
    std::vector<std::uint8_t> frames;
    pipeline::ChannelEncoder encoder(options, path, [&](std::span<const std::uint8_t> some) {
        frames.insert(frames.end(), some.begin(), some.end());
    });
    pipeline::SoundReader reader(path);
    pipeline::SoundStreams sound(reader, path);
    sound.Add(settings);
    while (sound.ReadChunk([&](std::size_t, std::span<const std::int16_t> samples) { encoder.Push(samples); })) {
    }
    encoder.Finish();
    return {options.reentry, frames};
}

// The library's plan for samples in memory, as the reentry the command
// encodes with.
std::optional<pipeline::Reentry> LibraryPlan(const std::vector<std::int16_t>& samples, PelorinQuality quality,
                                   const pipeline::RepeatSection& section) {
    struct Memory {
        const std::vector<std::int16_t>* samples;
        std::size_t next;
    } memory{&samples, 0};
    const PelorinRepeatSource source{
        &memory, [](void* user) { return static_cast<Memory*>(user)->next = 0, 0; },
        [](void* user, std::int16_t* out, std::size_t blocks) {
            Memory& m = *static_cast<Memory*>(user);
            const std::size_t count = std::min(blocks * PELORIN_BLOCK_SAMPLES, m.samples->size() - m.next);
            std::copy_n(m.samples->begin() + static_cast<std::ptrdiff_t>(m.next), count, out);
            m.next += count;
            return static_cast<std::ptrdiff_t>(count / PELORIN_BLOCK_SAMPLES);
        }};
    PelorinRepeatPlan plan{};
    EXPECT_EQ(PelorinQualityPlanRepeat(quality, PELORIN_WEIGHTING_EQUAL, section.firstBlock, section.endBlock, &source,
                                       &plan),
              0);
    if (plan.reenter == 0) return std::nullopt;
    return pipeline::Reentry{section.firstBlock, plan.lastOutput, plan.secondLastOutput,
                   plan.steer != 0 ? std::optional<std::size_t>(section.endBlock) : std::nullopt};
}

TEST(RepeatedSection, CommandFramesAreTheLibrarysWholeSoundRepeat) {
    constexpr std::size_t kBlocks = 100;
    const std::vector<std::int16_t> sweep = [] {
        std::vector<std::int16_t> samples(kBlocks * PELORIN_BLOCK_SAMPLES);
        for (std::size_t n = 0; n < samples.size(); ++n) {
            const double t = static_cast<double>(n);
            samples[n] = static_cast<std::int16_t>(std::lround(9000 * std::sin(0.02 * t + 0.00002 * t * t)));
        }
        return samples;
    }();
    const std::vector<std::int16_t> noise = test::Noise(kBlocks * PELORIN_BLOCK_SAMPLES, 3000, 11);
    // Found by a search: at max, blocks 3 of this noise repeated alone give
    // no history that reproduces itself within the passes.
    const std::vector<std::int16_t> restless = test::Noise(kBlocks * PELORIN_BLOCK_SAMPLES, 5600, 13);
    struct Case {
        const char* name;
        const std::vector<std::int16_t>* samples;
        PelorinQuality quality;
        std::size_t firstBlock, endBlock;
        std::size_t cut = 0;  // samples the file lacks at its end, which the encoders pad with zeros
        std::size_t leadingZeros = 0;  // put before the file's samples, which lack as many at their end
        double gainDb = 0;
        double ratio = 1;  // resampled from the file's 8000 Hz
    };
    const Case cases[] = {
        {"sweep", &sweep, PELORIN_QUALITY_HIGH, 20, 80},  {"sweep", &sweep, PELORIN_QUALITY_MAX, 20, 80},
        {"sweep", &sweep, PELORIN_QUALITY_MAX, 0, 5},     {"sweep", &sweep, PELORIN_QUALITY_HIGH, 90, 100},
        {"noise", &noise, PELORIN_QUALITY_HIGH, 3, 60},   {"noise", &noise, PELORIN_QUALITY_MAX, 41, 42},
        {"restless noise", &restless, PELORIN_QUALITY_MAX, 3, 4}, {"sweep", &sweep, PELORIN_QUALITY_REFERENCE, 20, 80},
        {"sweep cut short", &sweep, PELORIN_QUALITY_HIGH, 90, 100, 9}, {"sweep cut short", &sweep, PELORIN_QUALITY_MAX, 85, 99, 9},
        {"sweep after zeros", &sweep, PELORIN_QUALITY_MAX, 1, 30, 0, 18},
        {"sweep made louder", &sweep, PELORIN_QUALITY_HIGH, 20, 80, 0, 0, 9.5},
        {"sweep resampled", &sweep, PELORIN_QUALITY_HIGH, 30, 110, 0, 0, 0, 1.25},
    };
    for (const Case& c : cases) {
        const std::vector<std::int16_t> held(c.samples->begin(),
                                             c.samples->end() - static_cast<std::ptrdiff_t>(c.cut + c.leadingZeros));
        // The stream the command's reading chain gives, in whole blocks.
        std::vector<std::int16_t> padded(c.leadingZeros, 0);
        if (c.ratio != 1) {
            pipeline::Resampler resampler(8000, 8000 * c.ratio, "sweep");
            // Each output is valid until the next call.
            const std::span<const std::int16_t> body = resampler.Process(held);
            padded.insert(padded.end(), body.begin(), body.end());
            const std::span<const std::int16_t> tail = resampler.Process({});
            padded.insert(padded.end(), tail.begin(), tail.end());
        } else {
            padded.insert(padded.end(), held.begin(), held.end());
        }
        const std::size_t blocks = (padded.size() + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
        padded.resize(blocks * PELORIN_BLOCK_SAMPLES, 0);
        pipeline::Gain gain(c.gainDb);
        const std::span<const std::int16_t> louder = gain.Apply(padded);
        padded.assign(louder.begin(), louder.end());
        const WavFile file(held, c.name);
        pipeline::RepeatSection section;
        section.firstBlock = c.firstBlock;
        section.endBlock = c.endBlock;
        section.firstKind = PELORIN_KIND_FLAGS_01;
        section.lastKind = c.endBlock - c.firstBlock == 1 ? PELORIN_KIND_FLAGS_01 : PELORIN_KIND_FLAGS_06;
        std::vector<BlockKind> kinds(blocks, PELORIN_KIND_FLAGS_00);
        kinds[c.firstBlock] = static_cast<BlockKind>(section.firstKind);
        kinds[c.endBlock - 1] = static_cast<BlockKind>(section.lastKind);
        std::vector<std::uint8_t> library(blocks * PELORIN_FRAME_BYTES);
        ASSERT_EQ(PelorinQualityEncodeRepeat(c.quality, PELORIN_WEIGHTING_EQUAL, padded.data(), blocks,
                                             kinds.data(), c.firstBlock, c.endBlock, library.data()),
                  0);
        const Encoded command =
            CommandFrames(file.path(), c.quality, section, {{}, 8000 * c.ratio, c.leadingZeros, c.gainDb});
        EXPECT_EQ(command.frames, library)
            << c.name << " at quality " << c.quality << ", blocks " << c.firstBlock << " to " << c.endBlock;
        // The frames may hide a history that differs by little: the plan
        // itself is the library's too.
        EXPECT_TRUE(command.reentry == LibraryPlan(padded, c.quality, section))
            << c.name << " at quality " << c.quality << ", blocks " << c.firstBlock << " to " << c.endBlock;
    }
}

TEST(RepeatedSection, PassErrorsReachTheCommand) {
    // An error inside the library's passes comes back as the FileError the
    // reading met (a file cut short while a pass reads it, one that cannot
    // be opened again), and a sound that ends before the section says so.
    constexpr std::size_t kBlocks = 100;
    const std::vector<std::int16_t> noise = test::Noise(kBlocks * PELORIN_BLOCK_SAMPLES, 3000, 11);
    enum class Failure { kNone, kGone, kCutWhileRead };
    struct Case {
        const char* name;
        Failure failure;
        int failingOpen;  // counted from 1
        std::size_t firstBlock, endBlock;
        const char* message;  // a part of the error's
    };
    const Case cases[] = {
        {"cut short on the first pass", Failure::kCutWhileRead, 1, 20, 60, "cut short"},
        {"cut short on a later pass", Failure::kCutWhileRead, 3, 20, 60, "cut short"},
        {"gone on a later pass", Failure::kGone, 4, 20, 60, "gone"},
        {"section past the end", Failure::kNone, 0, 90, 120, "past the sound's end"},
    };
    for (const Case& c : cases) {
        const WavFile file(noise, "pass-errors");
        const std::string& path = file.path();
        int opens = 0;
        auto open = [&] {
            const bool failing = ++opens == c.failingOpen;
            if (failing && c.failure == Failure::kGone) throw pipeline::FileError(path, "gone");
            auto reader = std::make_unique<pipeline::SoundReader>(path);
            // Open, with its header read: the samples stop short of what it promised.
            if (failing && c.failure == Failure::kCutWhileRead) {
                EXPECT_EQ(truncate(path.c_str(), 44 + 30 * PELORIN_BLOCK_SAMPLES * 2), 0);
            }
            return reader;
        };
        pipeline::EncodeOptions options;
        options.quality = PELORIN_QUALITY_HIGH;
        pipeline::RepeatSection section;
        section.firstBlock = c.firstBlock;
        section.endBlock = c.endBlock;
        try {
            FindReentry(options, section, {open, pipeline::StreamSettings{}, path});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const pipeline::FileError& error) {
            EXPECT_EQ(error.path(), path) << c.name;
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

TEST(RepeatedSection, ThePassesNeverMoveTheProgressLineBack) {
    // Seen at the start of every pass: the total holds every pass from the
    // first on (a total that grew as passes began would move the line
    // back), the share done only grows, and once the passes are over their
    // total is what they read.
    constexpr std::size_t kBlocks = 100;
    const WavFile file(test::Noise(kBlocks * PELORIN_BLOCK_SAMPLES, 3000, 5), "progress");
    const std::string& path = file.path();
    BlockCounter blocks;
    blocks.AddTotal(kBlocks);  // the real encode's, counted before the passes
    double lastShare = 0;
    int passes = 0;
    std::int64_t firstTotal = 0;
    auto open = [&] {
        if (++passes == 1) firstTotal = blocks.Total();
        EXPECT_EQ(blocks.Total(), firstTotal) << "pass " << passes;
        const double share = static_cast<double>(blocks.Done()) / static_cast<double>(blocks.Total());
        EXPECT_GE(share, lastShare) << "pass " << passes;
        EXPECT_LE(blocks.Done(), blocks.Total()) << "pass " << passes;
        lastShare = share;
        return std::make_unique<pipeline::SoundReader>(path);
    };
    pipeline::EncodeOptions options;
    options.quality = PELORIN_QUALITY_HIGH;
    pipeline::RepeatSection section;
    section.firstBlock = 20;
    section.endBlock = 60;
    FindReentry(options, section, {open, pipeline::StreamSettings{}, path, &blocks});
    EXPECT_GE(passes, 3);
    EXPECT_EQ(blocks.Total() - static_cast<std::int64_t>(kBlocks), blocks.Done());
}

}  // namespace
}  // namespace pelorin::tool
