#include "grade.h"

#include <algorithm>
#include <cmath>

namespace pelorin::ear {
namespace {

double Softplus(double x) { return x > 30.0 ? x : std::log1p(std::exp(x)); }

// The combination is our own: the published measures combine their
// variables through a small neural network trained on listening tests,
// whose weights we do not hold, so this is a hand-made sum of penalties,
// each rising with one variable and none falling with any. It was set on the
// plain settings (reference, high, max) of 40 s excerpts of the project's
// music, the two generated voices and generated noise, so that a 4-bit
// coding of ordinary music at 44.1 kHz grades between about -0.1 and -1.5
// with reference under high under max, as the published measures grade such
// coders; never on any comparison of encoders.
//
// A copy's distortion index, where every penalty is nothing.
constexpr double kTransparent = 2.9;
// The noise-to-mask ratio counts from about -28 dB (noise that far under
// the mask in the mean is not heard), then 0.05 a dB: a knee 3 dB wide.
constexpr double kNmrKneeDb = -28.0;
constexpr double kNmrKneeWidthDb = 3.0;
constexpr double kPerNmrDb = 0.05;
// The average distorted block (a logarithm, 0 to about 2.5 here) and the
// largest probability of detection (0 to 1).
constexpr double kPerDistortedBlock = 0.2;
constexpr double kPerDetection = 0.3;
// The modulation difference (percent), in a logarithm: a few percent is
// heard, but a noisy band's envelope differs by tens of percent without the
// noise being tens of times as annoying.
constexpr double kModulationScale = 4.0;
constexpr double kPerModulation = 0.25;
constexpr double kPerNoiseSone = 0.6;
// A coded sound narrower than the original: a share of the bandwidth lost,
// counted in the share of frames wide enough to tell (a few such frames in
// a narrow signal say little).
constexpr double kPerBandwidthLost = 1.5;

}  // namespace

double DistortionIndex(const Judgement& judged) {
    const double nmr = kPerNmrDb * kNmrKneeWidthDb * Softplus((judged.totalNmrDb - kNmrKneeDb) / kNmrKneeWidthDb);
    const double distorted = kPerDistortedBlock * std::max(0.0, judged.averageDistortedBlock);
    const double detection = kPerDetection * judged.maxDetectionProbability;
    const double modulation = kPerModulation * std::log1p(judged.modulationDifference / kModulationScale);
    const double loudness = kPerNoiseSone * judged.noiseLoudness;
    const double narrowed = judged.bandwidthOriginalHz > 0.0
                                ? std::max(0.0, 1.0 - judged.bandwidthCodedHz / judged.bandwidthOriginalHz)
                                : 0.0;
    const double lost = kPerBandwidthLost * narrowed * judged.wideFrames;
    return kTransparent - nmr - distorted - detection - modulation - loudness - lost;
}

double GradeOf(double distortionIndex) {
    constexpr double kWorst = -3.98;
    constexpr double kBest = 0.22;
    return std::min(0.0, kWorst + (kBest - kWorst) / (1.0 + std::exp(-distortionIndex)));
}

}  // namespace pelorin::ear
