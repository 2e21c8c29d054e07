#include "pattern_processing.h"

#include <algorithm>
#include <cmath>

namespace pelorin::ear {
namespace {

// The adaptation and the envelope follow with time constants of 50 ms at
// 100 Hz down to 8 ms at the top (the published model's, as we recall them).
constexpr double kTau100 = 0.050;
constexpr double kTauMin = 0.008;
// The spectral correction of a band is the mean of its own and its
// neighbours' (three below, four above): a balance differs over a range of
// bands, not band by band. (These widths are our reading of the published
// model, not checked against its text.)
constexpr int kBelow = 3;
constexpr int kAbove = 4;
// The envelope is followed as the excitation's 0.3rd power, a loudness-like
// compression.
constexpr double kEnvelopeExponent = 0.3;
// The modulation is the envelope's rate of change over its mean plus this
// much: quiet bands, near the floor, do not read as deeply modulated.
constexpr double kEnvelopeFloor = 0.3;

std::vector<double> Keeps(const PitchBands& bands, double framesPerSecond) {
    std::vector<double> keep;
    for (double hz : bands.centreHz) keep.push_back(FrameSmoothing(hz, kTau100, kTauMin, framesPerSecond));
    return keep;
}

}  // namespace

Adaptation::Adaptation(const PitchBands& bands, double framesPerSecond)
    : bands_(bands),
      keep_(Keeps(bands, framesPerSecond)),
      smoothOriginal_(bands.count, 0.0),
      smoothCoded_(bands.count, 0.0),
      numerator_(bands.count, 0.0),
      denominator_(bands.count, 0.0),
      ratioOriginal_(bands.count, 1.0),
      ratioCoded_(bands.count, 1.0),
      correctOriginal_(bands.count, 1.0),
      correctCoded_(bands.count, 1.0),
      levelledOriginal_(bands.count),
      levelledCoded_(bands.count) {}

void Adaptation::Adapt(const std::vector<double>& original, const std::vector<double>& coded,
                       std::vector<double>& adaptedOriginal, std::vector<double>& adaptedCoded) {
    AdaptLevel(original, coded);
    AdaptBalance(adaptedOriginal, adaptedCoded);
}

// The level: one factor for the whole frame, from the smoothed patterns,
// applied to whichever of the two is the louder.
void Adaptation::AdaptLevel(const std::vector<double>& original, const std::vector<double>& coded) {
    double cross = 0.0, codedSum = 0.0;
    for (int b = 0; b < bands_.count; ++b) {
        smoothOriginal_[b] = keep_[b] * smoothOriginal_[b] + (1.0 - keep_[b]) * original[b];
        smoothCoded_[b] = keep_[b] * smoothCoded_[b] + (1.0 - keep_[b]) * coded[b];
        cross += std::sqrt(smoothOriginal_[b] * smoothCoded_[b]);
        codedSum += smoothCoded_[b];
    }
    const double level = codedSum > 0.0 ? (cross / codedSum) * (cross / codedSum) : 1.0;
    for (int b = 0; b < bands_.count; ++b) {
        levelledOriginal_[b] = level > 1.0 ? original[b] / level : original[b];
        levelledCoded_[b] = level > 1.0 ? coded[b] : coded[b] * level;
    }
}

// The balance: per band, the ratio of the two over recent frames; the
// louder of the two is brought down to the other, by a correction that is
// the mean over the band's neighbours and follows in time.
void Adaptation::AdaptBalance(std::vector<double>& adaptedOriginal, std::vector<double>& adaptedCoded) {
    const int count = bands_.count;
    for (int b = 0; b < count; ++b) {
        numerator_[b] = keep_[b] * numerator_[b] + levelledCoded_[b] * levelledOriginal_[b];
        denominator_[b] = keep_[b] * denominator_[b] + levelledOriginal_[b] * levelledOriginal_[b];
        const double ratio = denominator_[b] > 0.0 ? numerator_[b] / denominator_[b] : 1.0;
        ratioCoded_[b] = ratio >= 1.0 ? 1.0 / ratio : 1.0;
        ratioOriginal_[b] = ratio >= 1.0 ? 1.0 : ratio;
    }
    adaptedOriginal.resize(count);
    adaptedCoded.resize(count);
    for (int b = 0; b < count; ++b) {
        const int low = std::max(0, b - kBelow);
        const int high = std::min(count - 1, b + kAbove);
        double sumOriginal = 0.0, sumCoded = 0.0;
        for (int i = low; i <= high; ++i) {
            sumOriginal += ratioOriginal_[i];
            sumCoded += ratioCoded_[i];
        }
        const double width = high - low + 1;
        correctOriginal_[b] = keep_[b] * correctOriginal_[b] + (1.0 - keep_[b]) * sumOriginal / width;
        correctCoded_[b] = keep_[b] * correctCoded_[b] + (1.0 - keep_[b]) * sumCoded / width;
        adaptedOriginal[b] = levelledOriginal_[b] * correctOriginal_[b];
        adaptedCoded[b] = levelledCoded_[b] * correctCoded_[b];
    }
}

Modulation::Modulation(const PitchBands& bands, double framesPerSecond)
    : bands_(bands),
      framesPerSecond_(framesPerSecond),
      keep_(Keeps(bands, framesPerSecond)),
      previous_(bands.count, 0.0),
      derivative_(bands.count, 0.0),
      average_(bands.count, 0.0),
      depth_(bands.count, 0.0) {}

void Modulation::Update(const std::vector<double>& unsmeared) {
    for (int b = 0; b < bands_.count; ++b) {
        const double envelope = std::pow(unsmeared[b], kEnvelopeExponent);
        // The first frame has no predecessor: its change would read as a
        // step from silence that no listener hears.
        const double change = started_ ? framesPerSecond_ * std::fabs(envelope - previous_[b]) : 0.0;
        if (!started_) average_[b] = envelope;
        derivative_[b] = keep_[b] * derivative_[b] + (1.0 - keep_[b]) * change;
        average_[b] = keep_[b] * average_[b] + (1.0 - keep_[b]) * envelope;
        depth_[b] = derivative_[b] / (1.0 + average_[b] / kEnvelopeFloor);
        previous_[b] = envelope;
    }
    started_ = true;
}

}  // namespace pelorin::ear
