// The decoder: frames worked out by hand, the encoder's frames of sines and
// noise decoded back within measured bounds, and malformed frames refused
// without touching the caller's samples or the decoder's history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "test_signals.h"
#include "test_support.h"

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

// With predictor 1 and code 1 at shift 12 every step is 1, so
// y(n) = 1 + 0.9375 y(n-1) = 16 (1 - 0.9375^(n+1)). Over three frames this
// shows the sign of c0, rounding to nearest, and that the unrounded outputs
// carry across frames: a decoder that carried rounded samples would settle
// at 9, not climb towards 16.
TEST(Decoder, FirstOrderPredictorMatchesItsClosedForm) {
    const Samples samples = DecodeAll({FrameOf(0x1C, 0, 0x11), FrameOf(0x1C, 0, 0x11), FrameOf(0x1C, 0, 0x11)});
    ASSERT_EQ(samples.size(), 84u);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const long double exact = 16.0L * (1.0L - std::pow(0.9375L, static_cast<long double>(n + 1)));
        EXPECT_EQ(samples[n], std::lround(static_cast<double>(exact))) << "sample " << n;
    }
}

// One code of 1 at shift 3 (a step of 512) and then zeros: the impulse
// response of y(n) = d(n) - c0 y(n-1) - c1 y(n-2) is
// 512 r^n sin((n+1) t) / sin t with r = sqrt(c1), cos t = -c0 / (2 r).
// Swapping y1 and y2, or the sign of c1, breaks it within a few samples.
TEST(Decoder, SecondOrderPredictorsMatchTheirImpulseResponse) {
    struct Case {
        int predictor;
        long double c0, c1;
    };
    for (const Case& c : {Case{2, -1.796875L, 0.8125L}, Case{3, -1.53125L, 0.859375L}, Case{4, -1.90625L, 0.9375L}}) {
        Frame impulse = FrameOf(static_cast<std::uint8_t>(c.predictor << 4 | 3), 0, 0x00);
        impulse[2] = 0x01;
        const Frame zeros = FrameOf(static_cast<std::uint8_t>(c.predictor << 4 | 3), 0, 0x00);
        const Samples samples = DecodeAll({impulse, zeros, zeros});
        const long double r = std::sqrt(c.c1);
        const long double t = std::acos(-c.c0 / (2 * r));
        for (std::size_t n = 0; n < samples.size(); ++n) {
            const long double exact = 512 * std::pow(r, static_cast<long double>(n)) * std::sin((n + 1) * t) / std::sin(t);
            EXPECT_NEAR(samples[n], static_cast<double>(exact), 0.5 + 1e-6)
                << "predictor " << c.predictor << ", sample " << n;
        }
    }
}

TEST(Decoder, OutputIsClampedToSixteenBits) {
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
// coefficient or the history falls far below them.
struct RoundTrip {
    const char* name;
    Samples signal;
    WeightingMode mode;
    double boundDb;
};

TEST(DecoderRoundTrip, SinesAndNoiseComeBackClosely) {
    constexpr std::size_t kCount = 28 * 2000;
    const RoundTrip cases[] = {
        {"sine 440 Hz at 44.1 kHz, amplitude 10000", Sine(kCount, 440.0 / 44100, 10000), 1, 56},  // measured 57.7
        {"sine 3 kHz at 44.1 kHz, amplitude 25000", Sine(kCount, 3000.0 / 44100, 25000), 1, 34},  // 35.1
        {"sine 100 Hz at 8 kHz, amplitude 300", Sine(kCount, 100.0 / 8000, 300), 1, 76},          // 78.2
        {"sine 440 Hz, mode 4: mostly predictor 0", Sine(kCount, 440.0 / 44100, 10000), 4, 20},   // 21.6
        {"white noise, deviation 3000", Noise(kCount, 3000, 7), 1, 16},                           // 17.3
        {"white noise, deviation 30", Noise(kCount, 30, 8), 1, 15.5},                             // 16.8
    };
    for (const RoundTrip& c : cases) {
        const double snr = SignalToNoiseDb(c.signal, EncodeThenDecode(c.signal, c.mode));
        EXPECT_GE(snr, c.boundDb) << c.name;
    }
}

// Error feedback makes the decoder's error equal the quantiser's: from an
// empty history, every unrounded output is the input plus the error the
// encoder kept for that code (e = d - v). The encoder's record holds the
// errors of a block's last two codes, so samples 26 and 27 of each block must
// lie within rounding of input plus error. That holds until a code is clipped
// upwards, where the encoder feeds back 32767 >> shift but the decoder can
// only rebuild 28672 >> shift.
//
// The first block (from 0) at which samples 26 and 27 leave input plus
// error, or the block count when they never do.
std::size_t FirstBlockOffTheQuantisersError(const Samples& signal, WeightingMode mode) {
    PelorinEncoder encoder = FreshEncoder(mode);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    for (std::size_t start = 0; start < signal.size(); start += PELORIN_BLOCK_SAMPLES) {
        Frame frame{};
        PelorinEncoderBlock(&encoder, signal.data() + start, frame.data(), PELORIN_KIND_FLAGS_00);
        std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
        EXPECT_EQ(PelorinDecodeFrame(&decoder, frame.data(), decoded, nullptr), PELORIN_DECODE_SAMPLES);
        const double last = signal[start + 27] + encoder.lastError;
        const double secondLast = signal[start + 26] + encoder.secondLastError;
        if (std::fabs(decoded[27] - last) > 0.5 + 1e-6 || std::fabs(decoded[26] - secondLast) > 0.5 + 1e-6) {
            return start / PELORIN_BLOCK_SAMPLES;
        }
    }
    return signal.size() / PELORIN_BLOCK_SAMPLES;
}

TEST(DecoderRoundTrip, DecodedErrorIsTheQuantisersError) {
    constexpr std::size_t kBlocks = 2000;
    constexpr std::size_t kCount = PELORIN_BLOCK_SAMPLES * kBlocks;
    struct Case {
        const char* name;
        Samples signal;
        std::vector<WeightingMode> modes;
    };
    // Signals and modes that never clip a code upwards.
    const Case cases[] = {
        {"sine 440 Hz at 44.1 kHz, amplitude 10000", Sine(kCount, 440.0 / 44100, 10000), {1, 3, 4}},
        {"sine at 0.05 cycles a sample, amplitude 3000", Sine(kCount, 0.05, 3000), {1, 2, 3, 4}},
        {"noise, deviation 2000", Noise(kCount, 2000, 9), {1, 2, 3, 4}},
        {"noise, deviation 200", Noise(kCount, 200, 10), {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        for (WeightingMode mode : c.modes) {
            EXPECT_EQ(FirstBlockOffTheQuantisersError(c.signal, mode), kBlocks) << c.name << ", mode " << mode;
        }
    }
    // The same sine in mode 2 first clips a code upwards in block 216, and
    // only from there does the decoder leave the quantiser's error.
    EXPECT_EQ(FirstBlockOffTheQuantisersError(Sine(kCount, 440.0 / 44100, 10000), 2), 216u);
}

}  // namespace
}  // namespace pelorin::test
