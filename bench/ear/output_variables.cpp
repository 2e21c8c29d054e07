#include "output_variables.h"

#include <algorithm>
#include <cmath>

namespace pelorin::ear {
namespace {

// A frame is disturbed when some band's noise lies 1.5 dB over its mask.
constexpr double kDisturbedRatio = 1.4125375446227544;  // 10^0.15
// The loudness law: the exponent, the reference energy (about 40 dB SPL in a
// band, one sone) and the constant that makes a 1 kHz tone at 40 dB SPL one
// sone.
constexpr double kLoudnessExponent = 0.23;
constexpr double kLoudnessEnergy = 1.0e4;
constexpr double kLoudnessConstant = 1.07664;
// Loudness and modulation are counted from the first frame where both
// signals reach a tenth of a sone, and not in the first half second, while
// the envelopes' filters (time constants up to 50 ms) and the adaptation
// settle. (Our choice: the published model delays these averages too, by
// amounts we do not hold exactly.)
constexpr double kHeardSone = 0.1;
constexpr double kSettleSeconds = 0.5;
// The noise's partial loudness: how the original's modulation raises the
// masking (0.15 per unit of modulation over 0.5), and how quickly the
// masking falls off as the coded sound exceeds the original (1.5). These
// are the published model's values as we recall them; its reference energy
// we do not hold, and take the loudness law's (kLoudnessEnergy), so that
// the noise's loudness reads in sone as the signals' does.
constexpr double kMaskingPerModulation = 0.15;
constexpr double kMaskingBase = 0.5;
constexpr double kExcessFalloff = 1.5;
// The modulation difference is weighed by how far each band of the original
// rises over the internal noise, this much raised.
constexpr double kModulationLevelWeight = 100.0;
constexpr int kModulationWindow = 4;
// The bandwidth: the level of the coded sound's top tenth of the band is the
// floor; the original's bandwidth is the highest line 10 dB over it, the
// coded sound's the highest under that 5 dB over it; only frames whose
// original reaches a third of the Nyquist frequency count. (The published
// model states these at 48 kHz in lines of a 2048-line transform: we keep
// them as shares of the Nyquist frequency, so that other rates read alike.)
constexpr double kFloorShare = 0.9;
constexpr double kOriginalOverFloorDb = 10.0;
constexpr double kCodedOverFloorDb = 5.0;
constexpr double kWideShare = 0.338;

// The smallest level step heard at a level, in dB: the threshold of
// detection of the published model as a polynomial fit of the level (its
// coefficients as we recall them from the published description, not
// checked against the text; they give 0.6 dB at 60 dB, 1.4 dB at 20 dB, and
// grow towards silence).
double DetectionStep(double levelDb) {
    if (levelDb <= 0.0) return 1e30;
    const double l = levelDb;
    return 5.95072 * std::pow(6.39468 / l, 1.71332) + 9.01033e-11 * l * l * l * l + 5.05622e-6 * l * l * l -
           0.00102438 * l * l + 0.0550197 * l - 0.198719;
}

double Db(double energy) { return 10.0 * std::log10(std::max(energy, 1e-30)); }

}  // namespace

OutputVariables::OutputVariables(const PitchBands& bands, double rate, int length)
    : bands_(bands),
      framesPerSecond_(rate / (length / 2)),
      lines_(length / 2 + 1),
      octaveSums_(kOctaves, 0.0),
      octaveBands_(kOctaves, 0.0) {
    for (int b = 0; b < bands.count; ++b) {
        const double hz = bands.centreHz[b];
        int octave = 0;
        while (octave < kOctaves - 1 && hz >= kOctaveTopsHz[octave]) ++octave;
        octaveOfBand_.push_back(octave);
        octaveBands_[octave] += 1.0;
        // The share of the internal noise's energy at which the loudness of
        // a band starts to rise: lower at high frequencies.
        const double s = std::pow(
            10.0, 0.1 * (-2.0 - 2.05 * std::atan(hz / 4000.0) - 0.75 * std::atan((hz / 1600.0) * (hz / 1600.0))));
        loudnessFactor_.push_back(s);
        internalCompressed_.push_back(std::pow(bands.internalNoise[b], 0.3));
    }
}

double OutputVariables::Loudness(const std::vector<double>& excitation) const {
    double total = 0.0;
    for (int b = 0; b < bands_.count; ++b) {
        const double s = loudnessFactor_[b];
        const double threshold = bands_.internalNoise[b];
        const double specific = kLoudnessConstant * std::pow(threshold / (s * kLoudnessEnergy), kLoudnessExponent) *
                                (std::pow(1.0 - s + s * excitation[b] / threshold, kLoudnessExponent) - 1.0);
        total += std::max(0.0, specific);
    }
    return total * 24.0 / bands_.count;
}

void OutputVariables::Add(const FramePatterns& frame) {
    AddMasking(frame);
    AddDetection(frame);
    AddBandwidth(frame);
    if (!heard_ && frames_ >= kSettleSeconds * framesPerSecond_ &&
        Loudness(frame.original.Excitation()) >= kHeardSone && Loudness(frame.coded.Excitation()) >= kHeardSone)
        heard_ = true;
    if (heard_) {
        AddNoiseLoudness(frame);
        AddModulation(frame);
        ++heardFrames_;
    }
    ++frames_;
}

void OutputVariables::AddMasking(const FramePatterns& frame) {
    const std::vector<double>& excitation = frame.original.Excitation();
    double sum = 0.0, worst = 0.0;
    for (int b = 0; b < bands_.count; ++b) {
        const double ratio = frame.noise[b] / (excitation[b] * bands_.maskFactor[b]);
        sum += ratio;
        worst = std::max(worst, ratio);
        octaveSums_[octaveOfBand_[b]] += ratio;
    }
    nmrSum_ += sum / bands_.count;
    disturbed_ += worst > kDisturbedRatio;
}

// Per band, the probability that the two excitations' levels are told
// apart (a louder coded band is told sooner than a quieter one), and how
// many steps of detection lie between them; a frame's probability is that
// of any band.
void OutputVariables::AddDetection(const FramePatterns& frame) {
    double notDetected = 1.0, steps = 0.0;
    for (int b = 0; b < bands_.count; ++b) {
        const double original = Db(frame.original.Excitation()[b]);
        const double coded = Db(frame.coded.Excitation()[b]);
        const double level = 0.3 * std::max(original, coded) + 0.7 * coded;
        const double step = DetectionStep(level);
        const double difference = original - coded;
        const double exponent = difference > 0.0 ? 4.0 : 6.0;
        const double slope = std::pow(10.0, std::log10(std::log10(2.0)) / exponent) / step;
        const double probability = 1.0 - std::pow(10.0, -std::pow(slope * std::fabs(difference), exponent));
        notDetected *= 1.0 - probability;
        steps += std::trunc(std::fabs(difference)) / step;
    }
    const double probability = 1.0 - notDetected;
    // The probability is smoothed over about ten frames before its largest
    // value is kept: a single frame's detection is not yet a heard one.
    smoothedProbability_ = 0.9 * smoothedProbability_ + 0.1 * probability;
    maxProbability_ = std::max(maxProbability_, smoothedProbability_);
    if (probability > 0.5) {
        ++distortedFrames_;
        distortedSum_ += steps;
    }
}

// The loudness of the noise as the original partly masks it: the coded
// band's excess over the original, against the internal noise and the
// original's masking, the latter falling away as the coded band rises over
// the original.
void OutputVariables::AddNoiseLoudness(const FramePatterns& frame) {
    const std::vector<double>& original = frame.adaptedOriginal;
    const std::vector<double>& coded = frame.adaptedCoded;
    double total = 0.0;
    for (int b = 0; b < bands_.count; ++b) {
        const double sOriginal = kMaskingPerModulation * frame.originalModulation.Depth()[b] + kMaskingBase;
        const double sCoded = kMaskingPerModulation * frame.codedModulation.Depth()[b] + kMaskingBase;
        const double falloff = std::exp(-kExcessFalloff * (coded[b] - original[b]) / original[b]);
        const double excess = std::max(0.0, sCoded * coded[b] - sOriginal * original[b]);
        const double masker = bands_.internalNoise[b] + sOriginal * original[b] * falloff;
        total += std::pow(bands_.internalNoise[b] / (kLoudnessEnergy * sCoded), kLoudnessExponent) *
                 (std::pow(1.0 + excess / masker, kLoudnessExponent) - 1.0);
    }
    const double loudness = std::max(0.0, total * 24.0 / bands_.count);
    noiseLoudnessSquares_ += loudness * loudness;
}

void OutputVariables::AddModulation(const FramePatterns& frame) {
    const std::vector<double>& original = frame.originalModulation.Depth();
    const std::vector<double>& coded = frame.codedModulation.Depth();
    const std::vector<double>& average = frame.originalModulation.Average();
    double difference = 0.0, weight = 0.0;
    for (int b = 0; b < bands_.count; ++b) {
        difference += std::fabs(coded[b] - original[b]) / (1.0 + original[b]);
        weight += average[b] / (average[b] + kModulationLevelWeight * internalCompressed_[b]);
    }
    difference *= 100.0 / bands_.count;
    modulationSum_ += weight * difference;
    modulationWeight_ += weight;
    recentRoots_.push_back(std::sqrt(difference));
    if (recentRoots_.size() > kModulationWindow) recentRoots_.erase(recentRoots_.begin());
    if (recentRoots_.size() == kModulationWindow) {
        double mean = 0.0;
        for (double root : recentRoots_) mean += root / kModulationWindow;
        windowedSum_ += mean * mean * mean * mean;
        ++windows_;
    }
}

void OutputVariables::AddBandwidth(const FramePatterns& frame) {
    const std::vector<double>& original = frame.original.LinePower();
    const std::vector<double>& coded = frame.coded.LinePower();
    const int top = lines_ - 1;
    const int floorStart = static_cast<int>(kFloorShare * top);
    double floor = -1e30;
    for (int k = floorStart; k <= top; ++k) floor = std::max(floor, Db(coded[k]));
    int originalWidth = 0;
    for (int k = floorStart - 1; k > 0; --k) {
        if (Db(original[k]) >= floor + kOriginalOverFloorDb) {
            originalWidth = k + 1;
            break;
        }
    }
    if (originalWidth <= kWideShare * top) return;
    int codedWidth = 0;
    for (int k = originalWidth - 1; k > 0; --k) {
        if (Db(coded[k]) >= floor + kCodedOverFloorDb) {
            codedWidth = k + 1;
            break;
        }
    }
    const double hzPerLine = framesPerSecond_ / 2.0;  // rate / length
    bandwidthOriginalSum_ += originalWidth * hzPerLine;
    bandwidthCodedSum_ += codedWidth * hzPerLine;
    ++wideFrames_;
}

Judgement OutputVariables::Finish() const {
    Judgement judgement;
    judgement.frames = frames_;
    if (frames_ == 0) return judgement;
    const double frames = static_cast<double>(frames_);
    judgement.totalNmrDb = Db(nmrSum_ / frames);
    for (int octave = 0; octave < kOctaves; ++octave) {
        if (octaveBands_[octave] > 0.0)
            judgement.octaveNmrDb[octave] = Db(octaveSums_[octave] / (octaveBands_[octave] * frames));
    }
    judgement.relativeDisturbedFrames = disturbed_ / frames;
    judgement.maxDetectionProbability = maxProbability_;
    if (distortedFrames_ > 0)
        // Distorted frames whose steps all round to none read as -0.5, less
        // than any count of whole steps (our reading of the published rule).
        judgement.averageDistortedBlock = distortedSum_ > 0.0 ? std::log10(distortedSum_ / distortedFrames_) : -0.5;
    if (heardFrames_ > 0) {
        judgement.noiseLoudness = std::sqrt(noiseLoudnessSquares_ / heardFrames_);
        judgement.modulationDifference = modulationWeight_ > 0.0 ? modulationSum_ / modulationWeight_ : 0.0;
    }
    if (windows_ > 0) judgement.windowedModulationDifference = std::sqrt(windowedSum_ / windows_);
    if (wideFrames_ > 0) {
        judgement.bandwidthOriginalHz = bandwidthOriginalSum_ / wideFrames_;
        judgement.bandwidthCodedHz = bandwidthCodedSum_ / wideFrames_;
        judgement.wideFrames = wideFrames_ / frames;
    }
    return judgement;
}

}  // namespace pelorin::ear
