// The 16-bit integer decoder: frames worked out by hand from its formula (the
// arithmetic shift of negative sums, the clamp at both rails, the history
// across frames and the end frame), the formula written out plainly against
// random frames, malformed frames refused without touching the caller's
// samples or the decoder's history, and the encoder's frames of sines and
// noise decoded back within measured bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"
#include "../support/snr.h"
#include "../support/test_signals.h"
#include "../support/test_support.h"

namespace pelorin::test {
namespace {

using Samples = std::vector<std::int16_t>;

Frame FrameOf(std::uint8_t header, std::uint8_t flags, std::uint8_t codeByte) {
    Frame frame;
    frame.fill(codeByte);
    frame[0] = header;
    frame[1] = flags;
    return frame;
}

Samples DecodeAll(const std::vector<Frame>& frames) {
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    Samples out;
    for (const Frame& frame : frames) {
        std::int16_t block[PELORIN_BLOCK_SAMPLES];
        if (PelorinDecodeFrame(&decoder, frame.data(), block, nullptr) == PELORIN_DECODE_SAMPLES) {
            out.insert(out.end(), block, block + PELORIN_BLOCK_SAMPLES);
        }
    }
    return out;
}

// Frames with predictor 0 carry no history: each code's sample is its step.
struct StepCase {
    const char* name;
    Frame frame;
    std::int16_t even;  // samples 0, 2, 4, ...
    std::int16_t odd;   // samples 1, 3, 5, ...
};

TEST(Decoder, PredictorZeroGivesTheCodeSteps) {
    const StepCase cases[] = {
        {"silence", FrameOf(0x0C, 0x00, 0x00), 0, 0},
        {"code 4 at shift 4", FrameOf(0x04, 0x00, 0x44), 1024, 1024},
        {"codes 5 and -5 at shift 0", FrameOf(0x00, 0x00, 0xB5), 20480, -20480},
        {"code -8 at shift 1", FrameOf(0x01, 0x00, 0x88), -16384, -16384},
        {"code 7 at shift 0, flags 0x06", FrameOf(0x00, 0x06, 0x77), 28672, 28672},
        {"code -1 at shift 12 shifts arithmetically", FrameOf(0x0C, 0x00, 0xFF), -1, -1},
        {"codes 1 and -8 at shift 12", FrameOf(0x0C, 0x00, 0x81), 1, -8},
    };
    for (const StepCase& c : cases) {
        const Samples samples = DecodeAll({c.frame});
        ASSERT_EQ(samples.size(), 28u) << c.name;
        for (std::size_t n = 0; n < samples.size(); ++n) {
            EXPECT_EQ(samples[n], n % 2 == 0 ? c.even : c.odd) << c.name << ", sample " << n;
        }
    }
}

// Frames of codes 0 at shift 12 with a predictor: every step is 0, so each
// sample is the prediction alone.
Frame Zeros(int predictor) { return FrameOf(static_cast<std::uint8_t>(predictor << 4 | 12), 0, 0x00); }

// A predictor-0 frame at shift 12 whose last two samples are secondLast and
// last (-8 to 7: the code is the sample), the rest 0.
Frame HistoryOf(int secondLast, int last) {
    Frame frame = FrameOf(0x0C, 0, 0x00);
    frame[15] = static_cast<std::uint8_t>((last & 0xF) << 4 | (secondLast & 0xF));
    return frame;
}

// With predictor 1 and code 1 at shift 12 every step is 1, so
// y(n) = 1 + ((60 y(n-1) + 32) >> 6): 1, 2, ..., 9, and there it stays
// (60 * 9 + 32 = 572, and 572 >> 6 = 8). The ninth sample onward, and the
// whole second and third frames, show that the history crosses frames as
// whole 16-bit outputs: a decoder that kept them unrounded would climb
// towards 16, and one that restarted each frame would begin again at 1.
TEST(Decoder, FirstOrderPredictorSettlesWhereRoundingStopsIt) {
    const Samples samples = DecodeAll({FrameOf(0x1C, 0, 0x11), FrameOf(0x1C, 0, 0x11), FrameOf(0x1C, 0, 0x11)});
    ASSERT_EQ(samples.size(), 84u);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        EXPECT_EQ(samples[n], std::min<int>(static_cast<int>(n) + 1, 9)) << "sample " << n;
    }
}

// The prediction (k0 y1 + k1 y2 + 32) >> 6 rounds a negative sum toward minus
// infinity: the cases where that and division (which truncates toward zero)
// part, worked out by hand from the taps. y2 and y1 are the last two samples
// of the frame before, so the first sample uses both and the second one uses
// the frame before's last.
struct PredictionCase {
    const char* name;
    int predictor;
    int secondLast, last;  // y2, y1: samples 26 and 27 of the frame before
    int first[3];          // the next frame's first three samples
};

TEST(Decoder, PredictionShiftsArithmetically) {
    const PredictionCase cases[] = {
        // -60 + 32 = -28 gives -1 (division: 0), and -1 stays -1 for ever.
        {"predictor 1 from -1", 1, 0, -1, {-1, -1, -1}},
        // 60 + 32 = 92 gives 1; without the 32, 60 >> 6 is 0.
        {"predictor 1 from 1", 1, 0, 1, {1, 1, 1}},
        // -480 + 32 = -448 is exactly -7; then -420 + 32 = -388 gives -7
        // again (division: -6, and on towards 0).
        {"predictor 1 from -8", 1, 0, -8, {-7, -7, -7}},
        // -52 + 32 = -20 gives -1; then -115 + 32 = -83 gives -2; then
        // -230 + 52 + 32 = -146 gives -3 (division: 0, -1, -2).
        {"predictor 2 from 1, 0", 2, 1, 0, {-1, -2, -3}},
        // The sum -33: (-33 + 32) >> 6 = -1, division 0; then
        // -115 + 156 + 32 = 73 gives 1; then 115 + 52 + 32 = 199 gives 3.
        {"predictor 2, a sum of -33", 2, -6, -3, {-1, 1, 3}},
        // The sum -31: (-31 + 32) >> 6 = 0, but -31 >> 6 would be -1; then
        // 110 + 32 = 142 gives 2; then 196 + 32 = 228 gives 3.
        {"predictor 3, a sum of -31", 3, -3, -2, {0, 2, 3}},
        // 98 - 165 + 32 = -35 gives -1; -98 - 55 + 32 = -121 gives -2;
        // -196 + 55 + 32 = -109 gives -2.
        {"predictor 3 from 3, 1", 3, 3, 1, {-1, -2, -2}},
        // 366 - 420 + 32 = -22 gives -1; -122 - 180 + 32 = -270 gives -5;
        // -610 + 60 + 32 = -518 gives -9.
        {"predictor 4 from 7, 3", 4, 7, 3, {-1, -5, -9}},
    };
    for (const PredictionCase& c : cases) {
        const Samples samples = DecodeAll({HistoryOf(c.secondLast, c.last), Zeros(c.predictor)});
        ASSERT_EQ(samples.size(), 56u) << c.name;
        EXPECT_EQ(samples[26], c.secondLast) << c.name;
        EXPECT_EQ(samples[27], c.last) << c.name;
        for (int n = 0; n < 3; ++n) EXPECT_EQ(samples[28 + n], c.first[n]) << c.name << ", sample " << n;
    }
}

// Outputs past either rail are clamped, not wrapped, and the clamped value is
// what the next prediction uses.
TEST(Decoder, OutputIsClampedAtBothRails) {
    // Predictor 1 with steps of 28672 climbs towards 16 x 28672, far above
    // the top of the range; steps of -32768 fall as far below it.
    const Samples up = DecodeAll({FrameOf(0x10, 0, 0x77), FrameOf(0x10, 0, 0x77)});
    const Samples down = DecodeAll({FrameOf(0x10, 0, 0x88), FrameOf(0x10, 0, 0x88)});
    EXPECT_EQ(up[0], 28672);
    EXPECT_EQ(down[0], -32768);
    for (std::size_t n = 1; n < up.size(); ++n) {
        EXPECT_EQ(up[n], 32767) << n;
        EXPECT_EQ(down[n], -32768) << n;
    }

    struct Case {
        const char* name;
        std::uint8_t level;  // code byte of a predictor-0 frame at shift 0
        int first[3];        // then predictor 1: that code once, then zeros
    };
    const Case cases[] = {
        // 28672 + ((60 * 28672 + 32) >> 6) = 55552 clamps to 32767 (wrapped:
        // -9984); then (60 * 32767 + 32) >> 6 = 30719, where an unclamped
        // history would give 52080 and clamp again; then 28799.
        {"top", 0x77, {32767, 30719, 28799}},
        // -32768 + ((60 * -32768 + 32) >> 6) = -32768 - 30720 clamps to
        // -32768 (wrapped: 2048); then -1966048 >> 6 = -30720; then
        // (60 * -30720 + 32) >> 6 = -1843168 >> 6 = -28800.
        {"bottom", 0x88, {-32768, -30720, -28800}},
    };
    for (const Case& c : cases) {
        Frame kick = FrameOf(0x10, 0, 0x00);
        kick[2] = c.level & 0x0F;
        const Samples samples = DecodeAll({FrameOf(0x00, 0, c.level), kick});
        for (int n = 0; n < 3; ++n) EXPECT_EQ(samples[28 + n], c.first[n]) << c.name << ", sample " << n;
    }
}

// The reconstruction itself at the edges of the range: predictor 0 adds
// nothing, so the step is the output before the clamp.
TEST(Decoder, ReconstructionClampsExactlyAtTheRails) {
    struct Case {
        std::int32_t step;
        std::int32_t output;
    };
    const Case cases[] = {
        {32766, 32766}, {32767, 32767}, {32768, 32767}, {100000, 32767},
        {-32767, -32767}, {-32768, -32768}, {-32769, -32768}, {-100000, -32768}, {0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReconstructSample(PredictorTaps[0], c.step, 12345, -12345), c.output) << "step " << c.step;
    }
    // Predictor 4 from two outputs at a rail: (62 * 32767 + 32) >> 6 = 31743
    // and (62 * -32768 + 32) >> 6 = -31744, so steps of 1024 reach the rails
    // exactly and one more passes them.
    const Case top[] = {{1023, 32766}, {1024, 32767}, {1025, 32767}, {-1000, 30743}};
    const Case bottom[] = {{-1023, -32767}, {-1024, -32768}, {-1025, -32768}, {1000, -30744}};
    for (const Case& c : top) {
        EXPECT_EQ(ReconstructSample(PredictorTaps[4], c.step, 32767, 32767), c.output) << "top, step " << c.step;
    }
    for (const Case& c : bottom) {
        EXPECT_EQ(ReconstructSample(PredictorTaps[4], c.step, -32768, -32768), c.output) << "bottom, step " << c.step;
    }
}

// The end frame, like a refused frame, leaves the history alone; the caller
// resets the decoder for the next stream.
TEST(Decoder, EndFrameLeavesTheHistoryToTheCaller) {
    const Frame end = FrameOf(0x00, 0x07, 0x77);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::int16_t samples[PELORIN_BLOCK_SAMPLES];
    ASSERT_EQ(PelorinDecodeFrame(&decoder, HistoryOf(0, 7).data(), samples, nullptr), PELORIN_DECODE_SAMPLES);
    ASSERT_EQ(PelorinDecodeFrame(&decoder, end.data(), samples, nullptr), PELORIN_DECODE_END);
    // Predictor 1 from 7: (420 + 32) >> 6 = 7, for ever.
    ASSERT_EQ(PelorinDecodeFrame(&decoder, Zeros(1).data(), samples, nullptr), PELORIN_DECODE_SAMPLES);
    EXPECT_TRUE(std::all_of(std::begin(samples), std::end(samples), [](std::int16_t s) { return s == 7; }));
    // After a reset the same frame starts from silence and stays there.
    PelorinDecoderReset(&decoder);
    ASSERT_EQ(PelorinDecodeFrame(&decoder, Zeros(1).data(), samples, nullptr), PELORIN_DECODE_SAMPLES);
    EXPECT_TRUE(std::all_of(std::begin(samples), std::end(samples), [](std::int16_t s) { return s == 0; }));
}

// The formula written out plainly, with floor division in place of the
// shift: on random frames of every predictor and shift, with a clamping
// stretch now and then, the decoder must agree sample for sample.
TEST(Decoder, AgreesWithThePlainFormulaOnRandomFrames) {
    const int k0[5] = {0, 60, 115, 98, 122}, k1[5] = {0, 0, -52, -55, -60};
    // Division rounded toward minus infinity, for a positive divisor.
    const auto floorDiv = [](long long value, long long divisor) {
        return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
    };
    Lcg random(2024);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    long long y1 = 0, y2 = 0;
    for (int f = 0; f < 3000; ++f) {
        Frame frame;
        for (std::uint8_t& byte : frame) byte = static_cast<std::uint8_t>(random.Below(256));
        const int predictor = random.Below(5), shift = random.Below(13);
        frame[0] = static_cast<std::uint8_t>(predictor << 4 | shift);
        frame[1] = 0;
        std::int16_t samples[PELORIN_BLOCK_SAMPLES];
        ASSERT_EQ(PelorinDecodeFrame(&decoder, frame.data(), samples, nullptr), PELORIN_DECODE_SAMPLES);
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            const int nibble = (frame[2 + n / 2] >> (n % 2 == 0 ? 0 : 4)) & 0xF;
            const long long code = nibble < 8 ? nibble : nibble - 16;
            const long long step = floorDiv(code * 4096, 1LL << shift);
            const long long prediction = floorDiv(k0[predictor] * y1 + k1[predictor] * y2 + 32, 64);
            const long long y = std::clamp(step + prediction, -32768LL, 32767LL);
            ASSERT_EQ(samples[n], y) << "frame " << f << ", sample " << n;
            y2 = y1;
            y1 = y;
        }
    }
}

extern "C" const char* StatusTextOfInt(int value);  // decode_status_from_c.c

TEST(Decoder, StatusTextNamesEachStatus) {
    struct Case {
        int status;
        const char* text;
    };
    const Case cases[] = {
        {PELORIN_DECODE_SAMPLES, "block frame"},
        {PELORIN_DECODE_END, "end frame"},
        {PELORIN_DECODE_BAD_PREDICTOR, "predictor index above 4"},
        {PELORIN_DECODE_BAD_SHIFT, "shift above 12"},
        {2, "unknown decode status"},
        {-3, "unknown decode status"},
        {1000, "unknown decode status"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(StatusTextOfInt(c.status), c.text) << c.status;
    }
}

// Every value of bytes 0 and 1: which frames are refused, and what a refused
// frame leaves alone.
TEST(Decoder, HeaderBytesDecideTheStatus) {
    const Frame before = FrameOf(0x2A, 0, 0x37);
    for (int header = 0; header < 256; ++header) {
        for (int flags = 0; flags < 256; ++flags) {
            PelorinDecoder decoder;
            PelorinDecoderReset(&decoder);
            std::int16_t samples[PELORIN_BLOCK_SAMPLES];
            PelorinDecodeFrame(&decoder, before.data(), samples, nullptr);
            const PelorinDecoder history = decoder;
            Frame frame = FrameOf(static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(flags), 0x5A);
            std::int16_t out[PELORIN_BLOCK_SAMPLES];
            std::fill(std::begin(out), std::end(out), std::int16_t{12345});
            std::uint8_t reported = 0;
            const PelorinDecodeStatus status = PelorinDecodeFrame(&decoder, frame.data(), out, &reported);

            const int predictor = header >> 4, shift = header & 0xF;
            const PelorinDecodeStatus expected = flags == 0x07 ? PELORIN_DECODE_END
                                                 : predictor > 4 ? PELORIN_DECODE_BAD_PREDICTOR
                                                 : shift > 12    ? PELORIN_DECODE_BAD_SHIFT
                                                                 : PELORIN_DECODE_SAMPLES;
            ASSERT_EQ(status, expected) << "header " << header << ", flags " << flags;
            ASSERT_EQ(reported, flags);
            if (status != PELORIN_DECODE_SAMPLES) {
                ASSERT_TRUE(std::all_of(std::begin(out), std::end(out), [](std::int16_t s) { return s == 12345; }))
                    << "samples written for header " << header << ", flags " << flags;
                ASSERT_EQ(std::memcmp(&decoder, &history, sizeof decoder), 0) << "history changed";
            }
        }
    }
}

TEST(Decoder, WholeBufferStopsAtTheEndFrameOrABadFrame) {
    const Frame a = FrameOf(0x2A, 0x01, 0x37), b = FrameOf(0x31, 0x00, 0x9C), c = FrameOf(0x47, 0x03, 0xE2);
    const Frame end = FrameOf(0x00, 0x07, 0x77), badPredictor = FrameOf(0x53, 0, 0), badShift = FrameOf(0x2D, 0, 0);
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        PelorinDecodeStatus status;
        std::size_t blocks;
    };
    const Case cases[] = {
        {"all block frames", {a, b, c}, PELORIN_DECODE_SAMPLES, 3},
        {"no frames", {}, PELORIN_DECODE_SAMPLES, 0},
        {"end frame", {a, b, end, c}, PELORIN_DECODE_END, 2},
        {"end frame first", {end, a}, PELORIN_DECODE_END, 0},
        {"bad predictor", {a, badPredictor, b}, PELORIN_DECODE_BAD_PREDICTOR, 1},
        {"bad shift", {a, b, c, badShift}, PELORIN_DECODE_BAD_SHIFT, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        for (const Frame& frame : c.frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
        Samples samples(c.frames.size() * PELORIN_BLOCK_SAMPLES + 1, 12345);
        PelorinDecoder decoder;
        PelorinDecoderReset(&decoder);
        std::size_t blocks = 99;
        EXPECT_EQ(PelorinDecodeFrames(&decoder, bytes.data(), c.frames.size(), samples.data(), &blocks), c.status)
            << c.name;
        EXPECT_EQ(blocks, c.blocks) << c.name;
        // The same samples as one frame at a time, and nothing past them.
        const Samples oneByOne = DecodeAll(std::vector<Frame>(c.frames.begin(), c.frames.begin() + c.blocks));
        EXPECT_TRUE(std::equal(oneByOne.begin(), oneByOne.end(), samples.begin())) << c.name;
        EXPECT_EQ(samples[c.blocks * PELORIN_BLOCK_SAMPLES], 12345) << c.name;
    }
}

// Encoder to decoder and back ---------------------------------------------

Samples EncodeThenDecode(const Samples& input, WeightingMode mode) {
    PelorinEncoder encoder = FreshEncoder(mode);
    const std::size_t blocks = input.size() / PELORIN_BLOCK_SAMPLES;
    std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
    PelorinEncoderBlocks(&encoder, input.data(), blocks, frames.data(), PELORIN_KIND_FLAGS_00);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    Samples output(blocks * PELORIN_BLOCK_SAMPLES);
    std::size_t decoded = 0;
    EXPECT_EQ(PelorinDecodeFrames(&decoder, frames.data(), blocks, output.data(), &decoded), PELORIN_DECODE_SAMPLES);
    EXPECT_EQ(decoded, blocks);
    return output;
}

// Signal-to-noise bounds in dB, a little under what this encoder and decoder
// measure (the figure after each case): a decoder that lost a sign, a
// coefficient or the history falls far below them. The standard encoder
// models a decoder that keeps its outputs unrounded; the integer decoder's
// rounding of each prediction costs little, except on a quiet low sine,
// where predictors near their poles amplify each rounding many times (78.2
// dB with the unrounded model).
struct RoundTrip {
    const char* name;
    Samples signal;
    WeightingMode mode;
    double boundDb;
};

TEST(DecoderRoundTrip, SinesAndNoiseComeBackClosely) {
    constexpr std::size_t kCount = 28 * 2000;
    const RoundTrip cases[] = {
        {"sine 440 Hz at 44.1 kHz, amplitude 10000", Sine(kCount, 440.0 / 44100, 10000), 1, 55.5},  // measured 57.1
        {"sine 3 kHz at 44.1 kHz, amplitude 25000", Sine(kCount, 3000.0 / 44100, 25000), 1, 34},    // 35.1
        {"sine 100 Hz at 8 kHz, amplitude 300", Sine(kCount, 100.0 / 8000, 300), 1, 29},            // 30.7
        {"sine 440 Hz, mode 4: mostly predictor 0", Sine(kCount, 440.0 / 44100, 10000), 4, 20},     // 21.6
        {"white noise, deviation 3000", Noise(kCount, 3000, 7), 1, 16},                             // 17.3
        {"white noise, deviation 30", Noise(kCount, 30, 8), 1, 15.5},                               // 16.8
    };
    for (const RoundTrip& c : cases) {
        const double snr = SnrDb(c.signal, EncodeThenDecode(c.signal, c.mode));
        EXPECT_GE(snr, c.boundDb) << c.name;
    }
}

}  // namespace
}  // namespace pelorin::test
