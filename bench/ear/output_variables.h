// The ear model's output variables, gathered frame by frame from the two
// signals' patterns: the noise-to-mask ratio and the share of disturbed
// frames (from the noise against the original's mask), the probability of
// detecting a difference and the average distorted block (from the two
// excitations), the noise's partial loudness (from the adapted
// excitations, masked the more the more the original's envelope
// fluctuates), the modulation difference (from the envelopes), and the
// bandwidth of each (from the spectra).
#pragma once

#include <vector>

#include "ear_model.h"
#include "pattern_processing.h"
#include "peripheral_ear.h"
#include "pitch_bands.h"

namespace pelorin::ear {

struct FramePatterns {
    const PeripheralEar& original;
    const PeripheralEar& coded;
    const std::vector<double>& noise;  // per band: the energy of the difference of the spectra's magnitudes
    const std::vector<double>& adaptedOriginal;
    const std::vector<double>& adaptedCoded;
    const Modulation& originalModulation;
    const Modulation& codedModulation;
};

class OutputVariables {
public:
    OutputVariables(const PitchBands& bands, double rate, int length);
    void Add(const FramePatterns& frame);
    // The variables over every frame added; the grade is left to the caller.
    Judgement Finish() const;

private:
    void AddMasking(const FramePatterns& frame);
    void AddDetection(const FramePatterns& frame);
    void AddNoiseLoudness(const FramePatterns& frame);
    void AddModulation(const FramePatterns& frame);
    void AddBandwidth(const FramePatterns& frame);
    double Loudness(const std::vector<double>& excitation) const;

    const PitchBands& bands_;
    double framesPerSecond_;
    int lines_;
    std::vector<double> loudnessFactor_, internalCompressed_;
    std::size_t frames_ = 0;
    // Masking.
    double nmrSum_ = 0.0;
    std::vector<int> octaveOfBand_;
    std::vector<double> octaveSums_, octaveBands_;
    std::size_t disturbed_ = 0;
    // Detection.
    double smoothedProbability_ = 0.0, maxProbability_ = 0.0, distortedSum_ = 0.0;
    std::size_t distortedFrames_ = 0;
    // Loudness and modulation, once both signals are heard and the envelopes settled.
    bool heard_ = false;
    std::size_t heardFrames_ = 0;
    double noiseLoudnessSquares_ = 0.0;
    double modulationSum_ = 0.0, modulationWeight_ = 0.0, windowedSum_ = 0.0;
    std::vector<double> recentRoots_;
    std::size_t windows_ = 0;
    // Bandwidth.
    double bandwidthOriginalSum_ = 0.0, bandwidthCodedSum_ = 0.0;
    std::size_t wideFrames_ = 0;
};

}  // namespace pelorin::ear
