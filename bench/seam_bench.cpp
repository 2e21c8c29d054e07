// The seam of a repeated section: a player that repeats blocks first to
// end - 1 jumps from the end of block end - 1 back to block first, keeping
// its decoder history. For each sound and quality this prints the SNR of the
// four blocks from first as the first pass decodes them and as the jump
// does, encoded as one plain stream (before) and with the section's re-entry
// (PelorinQualityEncodeRepeat, after).
//
// Usage: pelorin_seam_bench [FILE...]
//   Each file is read as 16-bit mono; its section starts at the loudest
//   blocks near a third of the way in and lasts about two seconds, ending at
//   the block boundary nearby where the sound best meets the section's
//   start, as a loop point would be chosen. A synthetic loop always comes
//   first. The section's last four blocks are measured too: the encoder
//   steers the section's last two samples toward the history before its
//   start, and pays for it there.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelorin.h"
#include "pipeline/core/quality_names.h"
#include "recordings.h"

namespace {

using pelorin::test::SnrDb;

constexpr std::size_t kSeamBlocks = 4;
constexpr std::size_t kContextBlocks = 400;    // encoded before and after a file's section
constexpr std::size_t kEndSearchBlocks = 200;  // how far a section's end may move to meet its start
constexpr PelorinQuality kQualities[] = {PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH, PELORIN_QUALITY_MAX};

struct Sound {
    std::string name;
    std::vector<std::int16_t> samples;  // whole blocks
    std::size_t firstBlock;
    std::size_t endBlock;
};

struct SeamSnr {
    double firstPass;
    double seam;
    double sectionEnd;  // the section's last four blocks, which the steering touches
};

// Decodes the stream once, then the seam blocks again from the history that
// ends the section.
SeamSnr Measure(const Sound& sound, const std::vector<std::uint8_t>& frames) {
    const std::size_t blocks = sound.samples.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<std::int16_t> decoded(sound.samples.size());
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    PelorinDecoder atEnd{};
    for (std::size_t block = 0; block < blocks; ++block) {
        PelorinDecodeFrame(&decoder, &frames[block * PELORIN_FRAME_BYTES], &decoded[block * PELORIN_BLOCK_SAMPLES],
                           nullptr);
        if (block + 1 == sound.endBlock) atEnd = decoder;
    }
    const std::size_t seamBlocks = std::min(kSeamBlocks, sound.endBlock - sound.firstBlock);
    const std::size_t first = sound.firstBlock * PELORIN_BLOCK_SAMPLES;
    const std::size_t count = seamBlocks * PELORIN_BLOCK_SAMPLES;
    std::vector<std::int16_t> seam(count);
    std::size_t decodedBlocks = 0;
    PelorinDecodeFrames(&atEnd, &frames[sound.firstBlock * PELORIN_FRAME_BYTES], seamBlocks, seam.data(), &decodedBlocks);
    const std::size_t endFirst = (sound.endBlock - seamBlocks) * PELORIN_BLOCK_SAMPLES;
    const std::span<const std::int16_t> samples(sound.samples), heard(decoded);
    return {SnrDb(samples.subspan(first, count), heard.subspan(first)), SnrDb(samples.subspan(first, count), seam),
            SnrDb(samples.subspan(endFirst, count), heard.subspan(endFirst))};
}

// A chord of three sines near A minor at 22050 Hz, each a whole number of
// periods in the section of 2800 samples, so that the loop itself is
// seamless, over a soft hiss that differs across the jump as a recording's
// would.
Sound SyntheticLoop() {
    Sound sound{"synthetic chord", std::vector<std::int16_t>(300 * PELORIN_BLOCK_SAMPLES), 100, 200};
    const double pi = 3.14159265358979323846;
    std::uint32_t noise = 12345;
    const double notes[] = {28 * 7.875, 33 * 7.875, 42 * 7.875};  // 22050 / 2800 = 7.875 Hz
    for (std::size_t n = 0; n < sound.samples.size(); ++n) {
        const double t = static_cast<double>(n) / 22050.0;
        double value = 0.0;
        for (double note : notes) value += std::sin(2.0 * pi * note * t);
        noise = noise * 1664525u + 1013904223u;  // a fixed generator, the same with every library
        const double hiss = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
        sound.samples[n] = static_cast<std::int16_t>(std::lround(8000.0 * value + 400.0 * hiss));
    }
    return sound;
}

// A section of about two seconds a third of the way into the file, its end
// moved by up to kEndSearchBlocks to where the sound best meets its start.
bool FileSection(const std::string& path, Sound& sound) {
    std::vector<std::int16_t> samples;
    std::size_t count = 0;
    double seconds = 0.0;
    std::string error;
    if (!pelorin::bench::ReadBlocks(path, samples, count, seconds, error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    const std::size_t blocks = samples.size() / PELORIN_BLOCK_SAMPLES;
    const double rate = static_cast<double>(count) / seconds;
    const auto length = static_cast<std::size_t>(2.0 * rate / PELORIN_BLOCK_SAMPLES);
    // The start: the loudest four blocks within 100 of a third of the way
    // in, so that a pause in a voice does not begin the section.
    auto energy = [&](std::size_t block) {
        double sum = 0.0;
        for (std::size_t n = block * PELORIN_BLOCK_SAMPLES; n < (block + kSeamBlocks) * PELORIN_BLOCK_SAMPLES; ++n) {
            sum += static_cast<double>(samples[n]) * samples[n];
        }
        return sum;
    };
    std::size_t first = blocks / 3;
    if (first < 1 || first + 100 + length + kEndSearchBlocks >= blocks) {
        std::fprintf(stderr, "%s: too short for a section\n", path.c_str());
        return false;
    }
    for (std::size_t candidate = blocks / 3; candidate < blocks / 3 + 100; ++candidate) {
        if (energy(candidate) > energy(first)) first = candidate;
    }
    if (first < 1 || first + length + kEndSearchBlocks >= blocks) {
        std::fprintf(stderr, "%s: too short for a section\n", path.c_str());
        return false;
    }
    // The end: where the 16 samples before it best match the 16 before the
    // start, as a loop point is chosen by ear or by an asset tool.
    auto mismatch = [&](std::size_t end) {
        double sum = 0.0;
        for (std::size_t k = 1; k <= 16; ++k) {
            const double d = samples[end * PELORIN_BLOCK_SAMPLES - k] - samples[first * PELORIN_BLOCK_SAMPLES - k];
            sum += d * d;
        }
        return sum;
    };
    std::size_t end = first + length - kEndSearchBlocks;
    for (std::size_t candidate = end; candidate <= first + length + kEndSearchBlocks; ++candidate) {
        if (mismatch(candidate) < mismatch(end)) end = candidate;
    }
    // Only the seconds around the section are encoded: the search meets the
    // section as it would in the whole file, in a fraction of the time.
    const std::size_t from = first > kContextBlocks ? first - kContextBlocks : 0;
    const std::size_t to = std::min(blocks, end + kContextBlocks);
    samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(to * PELORIN_BLOCK_SAMPLES), samples.end());
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(from * PELORIN_BLOCK_SAMPLES));
    sound = {pelorin::pipeline::NameOf(path), std::move(samples), first - from, end - from};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Sound> sounds{SyntheticLoop()};
    for (int i = 1; i < argc; ++i) {
        Sound sound;
        if (!FileSection(argv[i], sound)) return 1;
        sounds.push_back(std::move(sound));
    }
    std::printf("SNR in dB of the %zu blocks after the section's start on the first pass and after the jump back,\n"
                "and of the section's last %zu blocks\n", kSeamBlocks, kSeamBlocks);
    std::printf("%-28s %-9s %7s %7s %7s   %7s %7s %7s\n", "sound (section blocks)", "quality", "before:", "", "", "after:",
                "", "");
    std::printf("%-28s %-9s %7s %7s %7s   %7s %7s %7s\n", "", "", "first", "seam", "end", "first", "seam", "end");
    for (const Sound& sound : sounds) {
        const std::size_t blocks = sound.samples.size() / PELORIN_BLOCK_SAMPLES;
        const std::string label = sound.name.substr(0, 18) + " (" + std::to_string(sound.firstBlock) + "-" +
                                  std::to_string(sound.endBlock) + ")";
        for (std::size_t q = 0; q < std::size(kQualities); ++q) {
            std::vector<std::uint8_t> plain(blocks * PELORIN_FRAME_BYTES);
            PelorinQualityEncoder encoder;
            PelorinQualityEncoderStart(&encoder, kQualities[q], PELORIN_WEIGHTING_EQUAL);
            PelorinQualityEncoderBlocks(&encoder, sound.samples.data(), blocks, plain.data(), PELORIN_KIND_FLAGS_00);
            std::vector<std::uint8_t> repeated(blocks * PELORIN_FRAME_BYTES);
            if (PelorinQualityEncodeRepeat(kQualities[q], PELORIN_WEIGHTING_EQUAL, sound.samples.data(), blocks, nullptr,
                                           sound.firstBlock, sound.endBlock, repeated.data()) != 0) {
                std::fprintf(stderr, "%s: the section was refused\n", sound.name.c_str());
                return 1;
            }
            const SeamSnr before = Measure(sound, plain);
            const SeamSnr after = Measure(sound, repeated);
            std::printf("%-28s %-9s %7.1f %7.1f %7.1f   %7.1f %7.1f %7.1f\n", q == 0 ? label.c_str() : "",
                        pelorin::pipeline::QualityName(kQualities[q]).c_str(), before.firstPass, before.seam, before.sectionEnd, after.firstPass, after.seam,
                        after.sectionEnd);
        }
    }
    return 0;
}
