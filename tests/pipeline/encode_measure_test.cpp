// The measure of an encoded stream (its SNR, peak error, judged and poor
// blocks) against the same figures taken plainly: every frame decoded by the
// library's decoder in one pass, then compared block by block in floating
// point. The measure decodes several stretches of a chunk side by side from
// guessed histories, so the frames include streams no encoder writes, on
// which every guess is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "pipeline/core/encode_channel.h"
#include "measure/measure_kernel.h"
#include "pipeline/core/encode_measure.h"
#include "../support/test_signals.h"

namespace pelorin::pipeline {
namespace {

struct Figures {
    double snrDb;
    int peakError;
    std::int64_t judged;
    std::int64_t poor;
    bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Figures& f) {
    return out << "SNR " << f.snrDb << " dB, peak " << f.peakError << ", judged " << f.judged << ", poor " << f.poor;
}

// The figures as a reader of the frames takes them, one block after another.
Figures Plainly(const std::vector<std::int16_t>& given, const std::vector<std::uint8_t>& frames) {
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    const std::size_t frameCount = frames.size() / PELORIN_FRAME_BYTES;
    std::vector<std::int16_t> decoded(frameCount * PELORIN_BLOCK_SAMPLES);
    std::size_t blocks = 0;
    PelorinDecodeFrames(&decoder, frames.data(), frameCount, decoded.data(), &blocks);
    double signalEnergy = 0;
    double errorEnergy = 0;
    Figures figures{0, 0, 0, 0};
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t start = block * PELORIN_BLOCK_SAMPLES;
        const std::size_t count =
            std::min<std::size_t>(PELORIN_BLOCK_SAMPLES, given.size() - std::min(start, given.size()));
        double signal = 0;
        double error = 0;
        for (std::size_t i = start; i < start + count; ++i) {
            const double difference = static_cast<double>(decoded[i]) - given[i];
            signal += static_cast<double>(given[i]) * given[i];
            error += difference * difference;
            figures.peakError = std::max(figures.peakError, static_cast<int>(std::abs(difference)));
        }
        signalEnergy += signal;
        errorEnergy += error;
        if (count == 0 || signal < kAudibleBlockRms * kAudibleBlockRms * static_cast<double>(count)) continue;
        ++figures.judged;
        if (error > 0 && 10.0 * std::log10(signal / error) < kPoorBlockSnrDb) ++figures.poor;
    }
    figures.snrDb = errorEnergy == 0    ? INFINITY
                    : signalEnergy == 0 ? -INFINITY
                                        : 10.0 * std::log10(signalEnergy / errorEnergy);
    return figures;
}

// Each kernel this build and processor have, by name.
std::vector<std::pair<const char*, const measure::MeasureKernel*>> Kernels() {
    std::vector<std::pair<const char*, const measure::MeasureKernel*>> kernels;
    const std::pair<const char*, measure::MeasurePath> paths[] = {{"plain", measure::MeasurePath::kPlain},
                                                                  {"SSE2", measure::MeasurePath::kSse2}};
    for (const auto& [name, path] : paths) {
        if (const measure::MeasureKernel* kernel = measure::MeasureKernelFor(path)) kernels.emplace_back(name, kernel);
    }
    return kernels;
}

Figures Measured(const EncodeMeasure& measure) {
    return {measure.SnrDb(), measure.PeakError(), measure.JudgedBlocks(), measure.PoorBlocks()};
}

TEST(EncodeMeasure, GivesThePlainFiguresOfEveryEncode) {
    constexpr std::size_t kSamples = 30000 * PELORIN_BLOCK_SAMPLES + 11;  // the last block padded
    // A full-scale square wave makes the decoder clamp; noise and a sweep
    // are hard and easy for the guesses.
    std::vector<std::int16_t> square(kSamples);
    for (std::size_t n = 0; n < kSamples; ++n) square[n] = (n / 50) % 2 == 0 ? 32767 : -32768;
    const std::vector<std::int16_t> signals[] = {test::Noise(kSamples, 9000, 5), test::Sine(kSamples, 0.013, 20000),
                                                 test::Noise(kSamples, 20, 6), square};
    const PelorinQuality qualities[] = {PELORIN_QUALITY_REFERENCE, PELORIN_QUALITY_HIGH};
    const std::size_t chunks[] = {65536, 997};  // the command's chunk, and an awkward one
    for (std::size_t s = 0; s < std::size(signals); ++s) {
        for (const PelorinQuality quality : qualities) {
            for (const std::size_t chunk : chunks) {
                for (const auto& [kernelName, kernel] : Kernels()) {
                    EncodeOptions options;
                    options.quality = quality;
                    EncodeMeasure measure(*kernel);
                    std::vector<std::uint8_t> frames;
                    ChannelEncoder encoder(options, "signal", [&](std::span<const std::uint8_t> some) {
                        measure.Frames(some);
                        frames.insert(frames.end(), some.begin(), some.end());
                    });
                    const std::vector<std::int16_t>& samples = signals[s];
                    for (std::size_t at = 0; at < samples.size(); at += chunk) {
                        const std::span<const std::int16_t> piece(samples.data() + at,
                                                                  std::min(chunk, samples.size() - at));
                        measure.Encoded(piece);
                        encoder.Push(piece);
                    }
                    encoder.Finish();
                    EXPECT_EQ(Measured(measure), Plainly(samples, frames))
                        << "signal " << s << ", quality " << quality << ", chunks of " << chunk << ", " << kernelName;
                }
            }
        }
    }
}

TEST(EncodeMeasure, GivesThePlainFiguresOfFramesNoEncoderWrites) {
    // Random frames against unrelated samples: the decoded samples wander
    // far from the given ones, so every stretch's guess is wrong, and many
    // blocks are poor. Frames after an end frame are not measured.
    std::mt19937 random(7);
    for (const std::size_t blocks : {std::size_t{5000}, std::size_t{4099}, std::size_t{130}, std::size_t{3}}) {
        std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint8_t* frame = frames.data() + b * PELORIN_FRAME_BYTES;
            frame[0] = static_cast<std::uint8_t>((random() % 5) << 4 | random() % 13);
            frame[1] = 0;
            for (int k = 2; k < PELORIN_FRAME_BYTES; ++k) frame[k] = static_cast<std::uint8_t>(random());
        }
        const std::vector<std::int16_t> given = test::Noise(blocks * PELORIN_BLOCK_SAMPLES, 3000, blocks);
        for (const std::size_t piece : {blocks, std::size_t{1000}, std::size_t{1}}) {
            for (const auto& [kernelName, kernel] : Kernels()) {
                EncodeMeasure measure(*kernel);
                measure.Encoded(given);
                for (std::size_t b = 0; b < blocks; b += piece) {
                    measure.Frames(
                        {frames.data() + b * PELORIN_FRAME_BYTES, std::min(piece, blocks - b) * PELORIN_FRAME_BYTES});
                }
                const Figures plain = Plainly(given, frames);
                EXPECT_GT(plain.poor, 0);
                EXPECT_EQ(Measured(measure), plain) << blocks << " frames, " << piece << " at a time, " << kernelName;
            }
        }
        // An end frame two thirds in: what follows is another stream's.
        std::vector<std::uint8_t> ended = frames;
        const std::size_t end = blocks * 2 / 3;
        ended[end * PELORIN_FRAME_BYTES + 1] = 0x07;
        EncodeMeasure measure;
        measure.Encoded(given);
        measure.Frames(ended);
        const std::vector<std::uint8_t> before(ended.begin(),
                                               ended.begin() + static_cast<std::ptrdiff_t>(end * PELORIN_FRAME_BYTES));
        EXPECT_EQ(
            Measured(measure),
            Plainly({given.begin(), given.begin() + static_cast<std::ptrdiff_t>(end * PELORIN_BLOCK_SAMPLES)}, before))
            << blocks << " frames, ended at " << end;
    }
}

TEST(EncodeMeasure, GivesThePlainFiguresOfDifferencesAtTheEdgeOf16Bits) {
    // Predictor 0 with shift 0 decodes each code c to c * 4096 whatever the
    // history. Each case is a stream of blocks that all decode to one value
    // against given samples one away from a difference that no longer fits
    // 16 bits, on either side of it, alone or among blocks that decode near.
    struct Case {
        int code;
        std::int16_t given;
        const char* what;
    };
    const Case cases[] = {
        {-8, 0, "difference -32768, the lowest that fits"},    {-8, 1, "difference -32769"},
        {7, -4095, "difference 32767, the highest that fits"}, {7, -4096, "difference 32768"},
        {0, -32768, "difference 32768 from a given -32768"},   {-8, 32767, "difference -65535"},
    };
    for (const Case& c : cases) {
        for (const std::size_t blocks : {std::size_t{1}, std::size_t{300}}) {
            std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
            const auto nibble = static_cast<std::uint8_t>(c.code & 0xF);
            std::vector<std::int16_t> given(blocks * PELORIN_BLOCK_SAMPLES);
            for (std::size_t b = 0; b < blocks; ++b) {
                std::uint8_t* frame = frames.data() + b * PELORIN_FRAME_BYTES;
                // Every third block decodes to its given samples' value: the
                // far ones fall among blocks that fit.
                const bool near = b % 3 == 1;
                const std::uint8_t code = near ? 0 : nibble;
                for (int k = 2; k < PELORIN_FRAME_BYTES; ++k) frame[k] = static_cast<std::uint8_t>(code << 4 | code);
                for (std::size_t n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
                    given[b * PELORIN_BLOCK_SAMPLES + n] = near ? std::int16_t{0} : c.given;
                }
            }
            for (const auto& [kernelName, kernel] : Kernels()) {
                EncodeMeasure measure(*kernel);
                measure.Encoded(given);
                measure.Frames(frames);
                EXPECT_EQ(Measured(measure), Plainly(given, frames))
                    << c.what << ", " << blocks << " blocks, " << kernelName;
            }
        }
    }
}

}  // namespace
}  // namespace pelorin::pipeline
