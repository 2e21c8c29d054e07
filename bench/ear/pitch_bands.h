// The ear model's frequency-to-pitch mapping: the bands of a quarter Bark
// each from 80 Hz to 18 kHz (or the file's Nyquist frequency, if lower) that
// every pattern of the model is counted in, how much of each spectral line
// falls in each band, and the constants that belong to a band (the ear's own
// noise, the mask's distance under the excitation, its time constants).
#pragma once

#include <vector>

namespace pelorin::ear {

// The pitch of a frequency, in Bark: Schroeder's mapping, as the
// perceptual measures' FFT ear models use.
double Bark(double hz);
double HzOfBark(double bark);

// The ear's internal noise in a band, as energy on the model's scale (the
// threshold in quiet once the outer and middle ear's weighting is applied).
double InternalNoise(double hz);

// How a pattern settles in time: the factor a frame keeps of the last, for a
// time constant that runs from tauMin at high frequencies to tau100 at 100 Hz.
double FrameSmoothing(double hz, double tau100, double tauMin, double framesPerSecond);

struct PitchBands {
    struct Share {  // a part of a spectral line that lies in a band
        int line;
        int band;
        double weight;  // the part of the line's width inside the band
    };
    int count = 0;
    std::vector<double> centreHz, centreBark, internalNoise;
    std::vector<double> maskFactor;  // the mask as a share of the excitation
    std::vector<Share> shares;       // by line, then band

    // Each band's energy from the power of the lines 0 .. length / 2.
    void Group(const std::vector<double>& linePower, std::vector<double>& bandEnergy) const;
};

// The bands for frames of length samples at rate samples a second.
PitchBands MakePitchBands(double rate, int length);

}  // namespace pelorin::ear
