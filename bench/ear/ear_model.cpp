#include "ear_model.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace pelorin::ear {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLowestHz = 80.0;
constexpr double kHighestHz = 18000.0;
constexpr double kBandBark = 0.25;
constexpr double kFullScaleSpl = 92.0;
// The energy at which the loudness law turns (a quarter-Bark band at about
// 40 dB SPL), and its exponent.
constexpr double kLoudnessEnergy = 1.0e4;
constexpr double kLoudnessExponent = 0.23;
// Frames whose original lies this far under full scale are silence: their
// noise is judged against the threshold in quiet only through the bands
// that carry sound, so they are left out.
constexpr double kSilentFrameDb = -80.0;

double Bark(double hz) { return 7.0 * std::asinh(hz / 650.0); }
double HzOfBark(double bark) { return 650.0 * std::sinh(bark / 7.0); }

// The outer and middle ear's transfer, in dB: the threshold in quiet's shape
// without its absolute level, as listening models weight a spectrum.
double EarWeightDb(double hz) {
    const double khz = hz / 1000.0;
    return -0.6 * 3.64 * std::pow(khz, -0.8) + 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) -
           1.0e-3 * std::pow(khz, 3.6);
}

// The ear's own noise in a band: what masks where the sound does not.
double InternalNoise(double hz) { return std::pow(10.0, 0.4 * 0.364 * std::pow(hz / 1000.0, -0.8)); }

// FFTW's planner is not thread-safe (only its execution is): plans are made
// and destroyed one at a time.
std::mutex planning;

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
struct PlanFree {
    void operator()(fftw_plan_s* p) const {
        const std::lock_guard<std::mutex> lock(planning);
        fftw_destroy_plan(p);
    }
};

// The model's tables for one rate: frame length, band of each bin, the
// constants of each band.
struct Layout {
    int length = 0;
    int hop = 0;
    std::vector<double> window;
    std::vector<int> bandOfBin;     // -1 outside the bands
    std::vector<double> earWeight;  // per bin, as power
    std::vector<double> centreHz, bark, internal, maskOffset, fade;
    int bands = 0;
};

Layout MakeLayout(double rate) {
    Layout layout;
    layout.length = 256;
    while (layout.length < 0.0427 * rate) layout.length *= 2;  // about 43 ms, as at 48 kHz with 2048
    layout.hop = layout.length / 2;
    layout.window.resize(layout.length);
    for (int n = 0; n < layout.length; ++n) layout.window[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * n / layout.length);
    const double top = std::min(kHighestHz, rate / 2.0);
    const double lowBark = Bark(kLowestHz);
    layout.bands = static_cast<int>((Bark(top) - lowBark) / kBandBark);
    for (int b = 0; b < layout.bands; ++b) {
        const double z = lowBark + (b + 0.5) * kBandBark;
        const double hz = HzOfBark(z);
        layout.bark.push_back(z);
        layout.centreHz.push_back(hz);
        layout.internal.push_back(InternalNoise(hz));
        // The mask lies 3 dB under the excitation up to 12 Bark, further above.
        layout.maskOffset.push_back(std::pow(10.0, -(z <= 12.0 ? 3.0 : 0.25 * z) / 10.0));
        // Forward masking: the excitation fades with a time constant of 8 ms
        // at high frequencies to 30 ms at 100 Hz.
        const double tau = 0.008 + 100.0 / hz * (0.030 - 0.008);
        layout.fade.push_back(std::exp(-layout.hop / (rate * tau)));
    }
    const int bins = layout.length / 2 + 1;
    layout.bandOfBin.assign(bins, -1);
    layout.earWeight.assign(bins, 0.0);
    for (int k = 1; k < bins; ++k) {
        const double hz = k * rate / layout.length;
        layout.earWeight[k] = std::pow(10.0, EarWeightDb(hz) / 10.0);
        const int band = static_cast<int>(std::floor((Bark(hz) - lowBark) / kBandBark));
        if (hz >= kLowestHz && band >= 0 && band < layout.bands) layout.bandOfBin[k] = band;
    }
    return layout;
}

// The excitation of each band: its energy spread over the others, with
// slopes of 27 dB a Bark downwards and 24 + 230 / f - 0.2 L dB a Bark
// upwards (flatter for louder sound), each band's spread normalised to its
// own energy.
void Spread(const Layout& layout, const std::vector<double>& energy, std::vector<double>& spread) {
    const int bands = layout.bands;
    std::fill(spread.begin(), spread.end(), 0.0);
    std::vector<double> shape(bands);
    for (int j = 0; j < bands; ++j) {
        if (energy[j] <= 0.0) continue;
        const double level = 10.0 * std::log10(energy[j]);
        const double lower = std::pow(10.0, -27.0 * kBandBark / 10.0);
        const double upper =
            std::pow(10.0, -std::max(0.0, 24.0 + 230.0 / layout.centreHz[j] - 0.2 * level) * kBandBark / 10.0);
        double sum = 0.0;
        for (int k = 0; k < bands; ++k) {
            shape[k] = k < j ? std::pow(lower, j - k) : std::pow(upper, k - j);
            sum += shape[k];
        }
        for (int k = 0; k < bands; ++k) spread[k] += energy[j] * shape[k] / sum;
    }
}

}  // namespace

Judgement Judge(const std::int16_t* original, const std::int16_t* coded, std::size_t count, double rate) {
    const Layout layout = MakeLayout(rate);
    const int length = layout.length;
    const int bins = length / 2 + 1;
    std::unique_ptr<double, FftwFree> input(static_cast<double*>(fftw_malloc(sizeof(double) * length)));
    std::unique_ptr<fftw_complex, FftwFree> spectrum(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins)));
    std::unique_ptr<fftw_plan_s, PlanFree> plan;
    {
        const std::lock_guard<std::mutex> lock(planning);
        plan.reset(fftw_plan_dft_r2c_1d(length, input.get(), spectrum.get(), FFTW_ESTIMATE));
    }
    // A full-scale sine's peak bin (amplitude 32767 times length / 4 after
    // the Hann window) is heard at 92 dB SPL.
    const double peak = 32767.0 * length / 4.0;
    const double scale = std::pow(10.0, kFullScaleSpl / 10.0) / (peak * peak);
    const double silent = std::pow(10.0, kSilentFrameDb / 10.0) * 32767.0 * 32767.0 * length * 0.375;

    auto power = [&](const double* frame, std::vector<double>& bands, double& total) {
        for (int n = 0; n < length; ++n) input.get()[n] = frame[n] * layout.window[n];
        fftw_execute(plan.get());
        std::fill(bands.begin(), bands.end(), 0.0);
        total = 0.0;
        for (int k = 1; k < bins; ++k) {
            const double re = spectrum.get()[k][0];
            const double im = spectrum.get()[k][1];
            total += re * re + im * im;
            if (layout.bandOfBin[k] >= 0)
                bands[layout.bandOfBin[k]] += (re * re + im * im) * scale * layout.earWeight[k];
        }
    };

    const int bands = layout.bands;
    std::vector<double> reference(bands), noise(bands), spread(bands), held(bands, 0.0);
    std::vector<double> frame(length), difference(length);
    double nmrSum = 0.0, loudnessSquares = 0.0;
    std::size_t disturbed = 0;
    Judgement judgement;
    for (std::size_t start = 0; start + length <= count; start += layout.hop) {
        for (int n = 0; n < length; ++n) {
            frame[n] = original[start + n];
            difference[n] = static_cast<double>(coded[start + n]) - original[start + n];
        }
        double total = 0.0, ignored = 0.0;
        power(frame.data(), reference, total);
        power(difference.data(), noise, ignored);
        Spread(layout, reference, spread);
        double frameNmr = 0.0, frameLoudness = 0.0, worst = 0.0;
        for (int b = 0; b < bands; ++b) {
            held[b] = std::max(spread[b], layout.fade[b] * held[b] + (1.0 - layout.fade[b]) * spread[b]);
            const double mask = held[b] * layout.maskOffset[b] + layout.internal[b];
            const double ratio = noise[b] / mask;
            frameNmr += ratio;
            worst = std::max(worst, ratio);
            frameLoudness +=
                std::pow(mask / kLoudnessEnergy, kLoudnessExponent) * (std::pow(1.0 + ratio, kLoudnessExponent) - 1.0);
        }
        if (total < silent) continue;  // the fading excitation still follows silence
        frameLoudness *= 24.0 / bands;
        nmrSum += frameNmr / bands;
        loudnessSquares += frameLoudness * frameLoudness;
        disturbed += worst > std::pow(10.0, 0.15);
        ++judgement.frames;
    }
    if (judgement.frames == 0) {
        judgement.totalNmrDb = -100.0;
        return judgement;
    }
    const double frames = static_cast<double>(judgement.frames);
    judgement.totalNmrDb = 10.0 * std::log10(nmrSum / frames + 1e-10);
    judgement.noiseLoudness = std::sqrt(loudnessSquares / frames);
    judgement.disturbedFrames = disturbed / frames;
    // The grade: a logistic of the distortion, half-way (-2) at a total
    // noise-to-mask ratio of -6 dB, with audible noise loudness and the share
    // of disturbed frames adding to it.
    const double distortion =
        (judgement.totalNmrDb + 6.0) / 3.0 + 2.0 * judgement.noiseLoudness + 1.0 * judgement.disturbedFrames;
    judgement.grade = -4.0 / (1.0 + std::exp(-distortion));
    return judgement;
}

}  // namespace pelorin::ear
