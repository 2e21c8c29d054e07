// What the ear model makes of the two excitations before it compares them:
// the adaptation of level and spectrum, which takes out of the comparison
// what a listener adapts to (a coded sound a little louder, or with a
// slightly different balance, sounds the same after a while), and the
// modulation of each band's envelope, which sets how much a band's own
// fluctuation masks.
#pragma once

#include <vector>

#include "pitch_bands.h"

namespace pelorin::ear {

class Adaptation {
public:
    Adaptation(const PitchBands& bands, double framesPerSecond);
    // The original's and the coded sound's excitations, adapted to each other.
    void Adapt(const std::vector<double>& original, const std::vector<double>& coded,
               std::vector<double>& adaptedOriginal, std::vector<double>& adaptedCoded);

private:
    void AdaptLevel(const std::vector<double>& original, const std::vector<double>& coded);
    void AdaptBalance(std::vector<double>& adaptedOriginal, std::vector<double>& adaptedCoded);

    const PitchBands& bands_;
    std::vector<double> keep_;  // per band, the smoothing of each frame
    std::vector<double> smoothOriginal_, smoothCoded_, numerator_, denominator_;
    std::vector<double> ratioOriginal_, ratioCoded_, correctOriginal_, correctCoded_;
    std::vector<double> levelledOriginal_, levelledCoded_;
};

class Modulation {
public:
    Modulation(const PitchBands& bands, double framesPerSecond);
    // The next frame's unsmeared excitation.
    void Update(const std::vector<double>& unsmeared);
    const std::vector<double>& Depth() const { return depth_; }      // per band: the envelope's modulation
    const std::vector<double>& Average() const { return average_; }  // per band: the envelope's mean (E^0.3)

private:
    const PitchBands& bands_;
    double framesPerSecond_;
    std::vector<double> keep_, previous_, derivative_, average_, depth_;
    bool started_ = false;
};

}  // namespace pelorin::ear
