#include "ear_model.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "grade.h"
#include "output_variables.h"
#include "pattern_processing.h"
#include "peripheral_ear.h"
#include "pitch_bands.h"

namespace pelorin::ear {
namespace {

// The frame: 2048 samples at 48 kHz, and at other rates the power of two
// nearest the same duration (2048 at 44.1 kHz, 1024 at 22.05 kHz; 32 to
// 64 ms), half overlapped.
int FrameLength(double rate) {
    const double samples = 2048.0 * rate / 48000.0;
    return 1 << static_cast<int>(std::lround(std::log2(samples)));
}

// Where the sound starts and ends: the first and last place where five
// samples in a row of either signal add to more than 200 in magnitude. The
// silence before and after is no part of what is judged.
struct Span {
    std::size_t begin = 0, end = 0;
};

bool Audible(const std::int16_t* samples, std::size_t at) {
    int sum = 0;
    for (std::size_t n = at; n < at + 5; ++n) sum += std::abs(static_cast<int>(samples[n]));
    return sum > 200;
}

Span SoundSpan(const std::int16_t* original, const std::int16_t* coded, std::size_t count) {
    Span span;
    if (count < 5) return span;
    std::size_t first = 0;
    while (first + 5 <= count && !Audible(original, first) && !Audible(coded, first)) ++first;
    if (first + 5 > count) return span;
    std::size_t last = count - 5;
    while (last > first && !Audible(original, last) && !Audible(coded, last)) --last;
    span.begin = first;
    span.end = last + 5;
    return span;
}

}  // namespace

Judgement Judge(const std::int16_t* original, const std::int16_t* coded, std::size_t count, double rate) {
    const int length = FrameLength(rate);
    const double framesPerSecond = rate / (length / 2);
    const PitchBands bands = MakePitchBands(rate, length);
    PeripheralEar originalEar(bands, rate, length), codedEar(bands, rate, length);
    Adaptation adaptation(bands, framesPerSecond);
    Modulation originalModulation(bands, framesPerSecond), codedModulation(bands, framesPerSecond);
    OutputVariables outputs(bands, rate, length);

    std::vector<double> originalFrame(length), codedFrame(length), lineNoise(length / 2 + 1), noise(bands.count);
    std::vector<double> adaptedOriginal, adaptedCoded;
    const Span span = SoundSpan(original, coded, count);
    for (std::size_t start = span.begin; start + length <= span.end; start += length / 2) {
        for (int n = 0; n < length; ++n) {
            originalFrame[n] = original[start + n];
            codedFrame[n] = coded[start + n];
        }
        originalEar.Hear(originalFrame.data());
        codedEar.Hear(codedFrame.data());
        // The noise is what differs between the two spectra's magnitudes,
        // line by line, after the outer ear.
        for (std::size_t k = 0; k < lineNoise.size(); ++k) {
            const double difference = originalEar.WeightedMagnitude()[k] - codedEar.WeightedMagnitude()[k];
            lineNoise[k] = difference * difference;
        }
        bands.Group(lineNoise, noise);
        adaptation.Adapt(originalEar.Excitation(), codedEar.Excitation(), adaptedOriginal, adaptedCoded);
        originalModulation.Update(originalEar.Unsmeared());
        codedModulation.Update(codedEar.Unsmeared());
        outputs.Add({originalEar, codedEar, noise, adaptedOriginal, adaptedCoded, originalModulation, codedModulation});
    }
    Judgement judgement = outputs.Finish();
    judgement.distortionIndex = DistortionIndex(judgement);
    judgement.grade = judgement.frames == 0 ? 0.0 : GradeOf(judgement.distortionIndex);
    return judgement;
}

}  // namespace pelorin::ear
