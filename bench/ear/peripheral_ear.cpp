#include "peripheral_ear.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace pelorin::ear {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Full scale is heard at 92 dB SPL: a full-scale sine's line reads so.
constexpr double kFullScaleSpl = 92.0;
constexpr double kBandBark = 0.25;
constexpr double kSpreadExponent = 0.4;
// The forward masking's time constants: 30 ms at 100 Hz, down to 8 ms at
// the highest frequencies.
constexpr double kFadeTau100 = 0.030;
constexpr double kFadeTauMin = 0.008;

// The outer and middle ear's transfer, in dB.
double EarWeightDb(double hz) {
    const double khz = hz / 1000.0;
    return -0.6 * 3.64 * std::pow(khz, -0.8) + 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) -
           1.0e-3 * std::pow(khz, 3.6);
}

// FFTW's planner is not thread-safe (only its execution is): plans are made
// and destroyed one at a time.
std::mutex planning;

}  // namespace

struct PeripheralEar::Transform {
    double* input = nullptr;
    fftw_complex* spectrum = nullptr;
    fftw_plan plan = nullptr;

    explicit Transform(int length) {
        input = static_cast<double*>(fftw_malloc(sizeof(double) * length));
        spectrum = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (length / 2 + 1)));
        const std::lock_guard<std::mutex> lock(planning);
        plan = fftw_plan_dft_r2c_1d(length, input, spectrum, FFTW_ESTIMATE);
    }
    ~Transform() {
        {
            const std::lock_guard<std::mutex> lock(planning);
            fftw_destroy_plan(plan);
        }
        fftw_free(spectrum);
        fftw_free(input);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
};

PeripheralEar::PeripheralEar(const PitchBands& bands, double rate, int length)
    : bands_(bands), length_(length), transform_(std::make_unique<Transform>(length)), spreading_(bands) {
    const double framesPerSecond = rate / (length / 2);  // frames overlap by half
    const int lines = length / 2 + 1;
    window_.resize(length);
    for (int n = 0; n < length; ++n) window_[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * n / length);
    // A full-scale sine at a line's frequency peaks at 32767 * length / 4
    // after the Hann window.
    const double peak = 32767.0 * length / 4.0;
    const double scale = std::pow(10.0, kFullScaleSpl / 10.0) / (peak * peak);
    earWeight_.assign(lines, 0.0);
    for (int k = 1; k < lines; ++k) earWeight_[k] = scale * std::pow(10.0, EarWeightDb(k * rate / length) / 10.0);
    linePower_.assign(lines, 0.0);
    weighted_.assign(lines, 0.0);
    weightedPower_.assign(lines, 0.0);
    pitch_.assign(bands.count, 0.0);
    unsmeared_.assign(bands.count, 0.0);
    excitation_.assign(bands.count, 0.0);
    fading_.assign(bands.count, 0.0);
    for (int b = 0; b < bands.count; ++b)
        timeFactor_.push_back(FrameSmoothing(bands.centreHz[b], kFadeTau100, kFadeTauMin, framesPerSecond));
}

PeripheralEar::~PeripheralEar() = default;

void PeripheralEar::Hear(const double* frame) {
    for (int n = 0; n < length_; ++n) transform_->input[n] = frame[n] * window_[n];
    fftw_execute(transform_->plan);
    for (std::size_t k = 0; k < linePower_.size(); ++k) {
        const double re = transform_->spectrum[k][0];
        const double im = transform_->spectrum[k][1];
        const double power = re * re + im * im;
        weightedPower_[k] = power * earWeight_[k];
        weighted_[k] = std::sqrt(weightedPower_[k]);
        linePower_[k] = power;
    }
    bands_.Group(weightedPower_, pitch_);
    for (int b = 0; b < bands_.count; ++b) pitch_[b] += bands_.internalNoise[b];
    spreading_.Spread(pitch_, unsmeared_);
    for (int b = 0; b < bands_.count; ++b) {
        fading_[b] = timeFactor_[b] * fading_[b] + (1.0 - timeFactor_[b]) * unsmeared_[b];
        excitation_[b] = std::max(fading_[b], unsmeared_[b]);
    }
}

Spreading::Spreading(const PitchBands& bands) : bands_(bands), sum_(bands.count) {
    const std::vector<double> flat(bands.count, 1.0);
    normalisation_.resize(bands.count);
    SpreadUnnormalised(flat, normalisation_);
}

void Spreading::Spread(const std::vector<double>& energy, std::vector<double>& spread) const {
    SpreadUnnormalised(energy, spread);
    for (int k = 0; k < bands_.count; ++k) spread[k] /= normalisation_[k];
}

// Each band's spread is normalised to its own energy before the parts are
// added, so that the sum over a band's spread is that band's energy; then
// each part enters as its 0.4th power. The slopes are geometric in the band
// index, so each band's spread is a running product, not a power per pair.
void Spreading::SpreadUnnormalised(const std::vector<double>& energy, std::vector<double>& spread) const {
    const int count = bands_.count;
    std::fill(sum_.begin(), sum_.end(), 0.0);
    const double lower = std::pow(10.0, -27.0 * kBandBark / 10.0);
    for (int j = 0; j < count; ++j) {
        const double level = 10.0 * std::log10(energy[j]);
        const double upperDb = std::max(0.0, 24.0 + 230.0 / bands_.centreHz[j] - 0.2 * level);
        const double upper = std::pow(10.0, -upperDb * kBandBark / 10.0);
        // The spread's total: the band itself, and the two geometric sides.
        const double below = lower * (1.0 - std::pow(lower, j)) / (1.0 - lower);
        const double above =
            upper >= 1.0 ? count - 1 - j : upper * (1.0 - std::pow(upper, count - 1 - j)) / (1.0 - upper);
        const double share = energy[j] / (1.0 + below + above);
        const double lowerPart = std::pow(lower, kSpreadExponent);
        const double upperPart = std::pow(upper, kSpreadExponent);
        double part = std::pow(share, kSpreadExponent);
        sum_[j] += part;
        // Parts this far under the band's own are lost beside the internal
        // noise every band holds, and would only run into subnormals.
        const double negligible = part * 1e-12;
        for (int k = j - 1; k >= 0 && part > negligible; --k) {
            part *= lowerPart;
            sum_[k] += part;
        }
        part = std::pow(share, kSpreadExponent);
        for (int k = j + 1; k < count && part > negligible; ++k) {
            part *= upperPart;
            sum_[k] += part;
        }
    }
    for (int k = 0; k < count; ++k) spread[k] = std::pow(sum_[k], 1.0 / kSpreadExponent);
}

}  // namespace pelorin::ear
