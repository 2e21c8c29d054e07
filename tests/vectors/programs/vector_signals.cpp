#include "vector_signals.h"

namespace pelorin::vectors {
namespace {

constexpr std::size_t kCount = kBlocksPerInput * 28;
constexpr double kPi = 3.14159265358979323846;

std::int16_t ToSample(double value) {
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    // Rounded half away from zero through a truncating conversion.
    return static_cast<std::int16_t>(static_cast<int>(value + (value >= 0 ? 0.5 : -0.5)));
}

// sin(2 pi cycles) for any cycles, by symmetry onto a quarter wave and a
// Taylor series there: only the four basic operations, each rounded the same
// way everywhere (the generator is built without contraction).
double SineOfCycles(double cycles) {
    double x = cycles - static_cast<double>(static_cast<long long>(cycles));  // (-1, 1)
    if (x >= 0.5) x -= 1.0;
    if (x < -0.5) x += 1.0;
    if (x > 0.25) x = 0.5 - x;
    if (x < -0.25) x = -0.5 - x;
    const double t = 2.0 * kPi * x;  // within [-pi/2, pi/2]
    const double t2 = t * t;
    double term = t, sum = t;
    for (int n = 3; n <= 23; n += 2) {
        term = -term * t2 / static_cast<double>((n - 1) * n);
        sum += term;
    }
    return sum;
}

// A 64-bit linear congruential generator (Knuth's MMIX constants) and
// near-Gaussian noise from the sum of four of its uniforms, in integers.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 32);
    }
    // Uniform in [-half, half].
    int Uniform(int half) { return static_cast<int>(Next() % static_cast<std::uint32_t>(2 * half + 1)) - half; }
    // Sum of four uniforms in [-spread, spread]: deviation about 1.15 spread.
    int Bell(int spread) { return Uniform(spread) + Uniform(spread) + Uniform(spread) + Uniform(spread); }

private:
    std::uint64_t state_;
};

void Push(std::vector<std::int16_t>& out, int value) {
    out.push_back(static_cast<std::int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value)));
}

// Appends a sine of the given frequency and amplitude for `count` samples;
// amplitudes above full scale are clipped at the rails.
void PushSine(std::vector<std::int16_t>& out, std::size_t count, double hertz, double amplitude) {
    for (std::size_t n = 0; n < count; ++n) {
        out.push_back(ToSample(amplitude * SineOfCycles(hertz * static_cast<double>(n) / kSampleRate)));
    }
}

std::vector<std::int16_t> Finished(std::vector<std::int16_t> out) {
    out.resize(kCount, 0);
    return out;
}

}  // namespace

std::vector<std::int16_t> Silence() { return std::vector<std::int16_t>(kCount, 0); }

std::vector<std::int16_t> FullScaleExtremes() {
    std::vector<std::int16_t> out;
    const auto hold = [&out](std::size_t count, int level) { out.insert(out.end(), count, static_cast<std::int16_t>(level)); };
    hold(56, 32767);
    hold(56, -32768);
    hold(56, 0);
    for (int n = 0; n < 112; ++n) Push(out, n % 2 == 0 ? 32767 : -32768);
    for (int period : {4, 14, 28, 56, 100}) {
        for (int n = 0; n < 4 * period; ++n) Push(out, n % period < period / 2 ? 32767 : -32768);
    }
    // Steps between the rails in the middle of a block, and back.
    for (int n = 0; n < 112; ++n) Push(out, n < 45 ? -32768 : (n < 90 ? 32767 : -32768));
    // Single-sample spikes to either rail out of silence.
    for (int n = 0; n < 280; ++n) Push(out, n % 37 == 11 ? 32767 : (n % 41 == 20 ? -32768 : 0));
    PushSine(out, kCount - out.size(), 1000.0, 32767.0);
    return Finished(out);
}

std::vector<std::int16_t> ClipCases() {
    std::vector<std::int16_t> out;
    const auto hold = [&out](std::size_t count, int level) { out.insert(out.end(), count, static_cast<std::int16_t>(level)); };
    // Levels at and around the edges of the encoder's input range.
    for (int level : {30719, 30720, 32767, -30720, -30721, -32768, 10000, 10000, -10000, -10000, 1000, 1000}) {
        hold(28, level);
    }
    // Slow ramps through the clipped bands at the top and at the bottom.
    for (int n = 0; n < 560; ++n) Push(out, 29000 + n * 7);
    for (int n = 0; n < 560; ++n) Push(out, -29000 - n * 7);
    // Random samples within the clipped bands.
    Random random(31);
    for (int n = 0; n < 560; ++n) Push(out, (n % 2 == 0 ? 31744 : -31745) + random.Uniform(1024));
    // Overdriven sines, squared off at the rails.
    PushSine(out, 4000, 50.0, 45000.0);
    PushSine(out, 4000, 440.0, 40000.0);
    PushSine(out, 4000, 2000.0, 36000.0);
    PushSine(out, kCount - out.size(), 3000.0, 60000.0);
    return Finished(out);
}

std::vector<std::int16_t> Sweep() {
    std::vector<std::int16_t> out;
    const double first = 20.0, last = 3980.0;
    double cycles = 0;
    for (std::size_t n = 0; n < kCount; ++n) {
        out.push_back(ToSample(24576.0 * SineOfCycles(cycles)));
        const double hertz = first + (last - first) * static_cast<double>(n) / static_cast<double>(kCount);
        cycles += hertz / kSampleRate;
        if (cycles >= 1.0) cycles -= 1.0;
    }
    return out;
}

std::vector<std::int16_t> Noise() {
    std::vector<std::int16_t> out;
    Random random(7);
    for (std::size_t n = 0; n < kCount / 2; ++n) Push(out, random.Bell(7000));
    while (out.size() < kCount) Push(out, random.Bell(5));
    return out;
}

std::vector<std::int16_t> MusicLike() {
    std::vector<std::int16_t> out;
    Random random(11);
    // A note every half second: its fundamental and three harmonics, fading
    // linearly to nothing by the next note.
    const double notes[] = {220.0, 330.0, 261.63, 392.0, 196.0, 293.66, 440.0};
    const std::size_t noteLength = kSampleRate / 2;
    for (std::size_t n = 0; n < kCount; ++n) {
        const std::size_t note = n / noteLength;
        const std::size_t age = n % noteLength;
        const double envelope = 9000.0 * (1.0 - static_cast<double>(age) / static_cast<double>(noteLength));
        const double hertz = notes[note % 7];
        double value = 0;
        for (int harmonic = 1; harmonic <= 4; ++harmonic) {
            value += envelope / harmonic *
                     SineOfCycles(hertz * harmonic * static_cast<double>(age) / kSampleRate);
        }
        Push(out, static_cast<int>(ToSample(value)) + random.Bell(40));
    }
    return out;
}

std::vector<std::uint8_t> DecoderFrames() {
    std::vector<std::uint8_t> frames;
    Random random(5);
    const auto push = [&frames, &random](int predictor, int shift, std::uint8_t codes, bool randomCodes) {
        const int flags = static_cast<int>(random.Next() % 256);
        frames.push_back(static_cast<std::uint8_t>(predictor << 4 | shift));
        frames.push_back(static_cast<std::uint8_t>(flags == 0x07 ? 0 : flags));  // 0x07 would end the stream
        for (int k = 0; k < 14; ++k) frames.push_back(randomCodes ? static_cast<std::uint8_t>(random.Next() % 256) : codes);
    };
    // Codes of 7 and then of -8 at shift 0: each predictor overshoots the
    // top rail, then the bottom one.
    for (int predictor = 1; predictor <= 4; ++predictor) {
        for (int n = 0; n < 3; ++n) push(predictor, 0, 0x77, false);
        for (int n = 0; n < 3; ++n) push(predictor, 0, 0x88, false);
    }
    for (int predictor = 0; predictor <= 4; ++predictor) {
        for (int shift = 0; shift <= 12; ++shift) {
            for (int n = 0; n < 4; ++n) push(predictor, shift, 0, true);
        }
    }
    for (int n = 0; n < 400; ++n) {
        // One draw a statement: the order of a call's arguments is not fixed.
        const int predictor = static_cast<int>(random.Next() % 5);
        const int shift = static_cast<int>(random.Next() % 13);
        push(predictor, shift, 0, true);
    }
    const std::uint8_t end[16] = {0x00, 0x07, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                  0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    frames.insert(frames.end(), end, end + 16);
    return frames;
}

}  // namespace pelorin::vectors
