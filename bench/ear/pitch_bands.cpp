#include "pitch_bands.h"

#include <algorithm>
#include <cmath>

namespace pelorin::ear {
namespace {

constexpr double kLowestHz = 80.0;
constexpr double kHighestHz = 18000.0;
constexpr double kBandBark = 0.25;

}  // namespace

double Bark(double hz) { return 7.0 * std::asinh(hz / 650.0); }
double HzOfBark(double bark) { return 650.0 * std::sinh(bark / 7.0); }

double InternalNoise(double hz) { return std::pow(10.0, 0.4 * 0.364 * std::pow(hz / 1000.0, -0.8)); }

double FrameSmoothing(double hz, double tau100, double tauMin, double framesPerSecond) {
    const double tau = tauMin + 100.0 / hz * (tau100 - tauMin);
    return std::exp(-1.0 / (framesPerSecond * tau));
}

void PitchBands::Group(const std::vector<double>& linePower, std::vector<double>& bandEnergy) const {
    std::fill(bandEnergy.begin(), bandEnergy.end(), 0.0);
    for (const Share& share : shares) bandEnergy[share.band] += share.weight * linePower[share.line];
    // A floor keeps every later ratio and logarithm finite in digital
    // silence; it lies some 120 dB under the threshold in quiet.
    for (double& energy : bandEnergy) energy = std::max(energy, 1e-12);
}

PitchBands MakePitchBands(double rate, int length) {
    PitchBands bands;
    const double top = std::min(kHighestHz, rate / 2.0);
    const double lowBark = Bark(kLowestHz);
    bands.count = static_cast<int>(std::ceil((Bark(top) - lowBark) / kBandBark - 1e-9));
    std::vector<double> lowerHz, upperHz;
    for (int b = 0; b < bands.count; ++b) {
        // The top band stops at the top of the range: its centre is its own.
        const double lowZ = lowBark + b * kBandBark;
        const double highZ = std::min(Bark(top), lowZ + kBandBark);
        const double z = 0.5 * (lowZ + highZ);
        lowerHz.push_back(HzOfBark(lowZ));
        upperHz.push_back(HzOfBark(highZ));
        bands.centreBark.push_back(z);
        bands.centreHz.push_back(HzOfBark(z));
        bands.internalNoise.push_back(InternalNoise(bands.centreHz.back()));
        // The mask lies 3 dB under the excitation up to 12 Bark and a
        // quarter of a dB per Bark under it above: the high bands need more
        // of a margin, as noise there is heard sooner.
        const double offsetDb = z <= 12.0 ? 3.0 : 0.25 * z;
        bands.maskFactor.push_back(std::pow(10.0, -offsetDb / 10.0));
    }
    // Each line stands for the frequencies within half a line's spacing of
    // it; its power is shared among the bands in proportion to the overlap.
    const double spacing = rate / length;
    for (int line = 1; line <= length / 2; ++line) {
        const double low = (line - 0.5) * spacing;
        const double high = (line + 0.5) * spacing;
        for (int b = 0; b < bands.count; ++b) {
            const double overlap = std::min(high, upperHz[b]) - std::max(low, lowerHz[b]);
            if (overlap > 0.0) bands.shares.push_back({line, b, overlap / spacing});
        }
    }
    return bands;
}

}  // namespace pelorin::ear
