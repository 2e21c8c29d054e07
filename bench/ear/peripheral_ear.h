// One signal through the ear model's periphery, frame by frame: a Hann
// window and FFTW's transform, the outer and middle ear's weighting, the
// energy of each pitch band, the ear's internal noise added (the pitch
// patterns), the spreading across bands (the unsmeared excitation) and the
// forward masking in time (the excitation). Each signal keeps its own
// instance: the masking in time carries from frame to frame.
#pragma once

#include <memory>
#include <vector>

#include "pitch_bands.h"

namespace pelorin::ear {

// The spreading across bands: each band's energy
// spread with slopes of 27 dB a Bark downwards and 24 + 230 / f - 0.2 L dB a
// Bark upwards (f the band's centre in Hz, L its level in dB), the spread
// parts added in a power law of exponent 0.4 rather than as energies, and
// the whole normalised so that equal energy in every band stays as it was.
class Spreading {
public:
    explicit Spreading(const PitchBands& bands);
    void Spread(const std::vector<double>& energy, std::vector<double>& spread) const;

private:
    void SpreadUnnormalised(const std::vector<double>& energy, std::vector<double>& spread) const;
    const PitchBands& bands_;
    std::vector<double> normalisation_;
    mutable std::vector<double> sum_;
};

class PeripheralEar {
public:
    PeripheralEar(const PitchBands& bands, double rate, int length);
    ~PeripheralEar();
    PeripheralEar(const PeripheralEar&) = delete;
    PeripheralEar& operator=(const PeripheralEar&) = delete;

    // The next frame: length samples, in 16-bit units.
    void Hear(const double* frame);

    const std::vector<double>& LinePower() const { return linePower_; }         // per line, as transformed
    const std::vector<double>& WeightedMagnitude() const { return weighted_; }  // per line, after the outer ear
    const std::vector<double>& Unsmeared() const { return unsmeared_; }         // spread across bands
    const std::vector<double>& Excitation() const { return excitation_; }       // and in time

private:
    struct Transform;
    const PitchBands& bands_;
    int length_;
    std::unique_ptr<Transform> transform_;
    Spreading spreading_;
    std::vector<double> window_, earWeight_, timeFactor_;
    std::vector<double> linePower_, weighted_, weightedPower_, pitch_, unsmeared_, excitation_, fading_;
};

}  // namespace pelorin::ear
