// An ear model for judging coded sound, the project's own, built after the
// published structure of the objective perceptual measures (the FFT ear
// model of ITU-R BS.1387's basic version, as far as its published
// description goes; not a conformant implementation, and its grade is not
// that standard's): frames of about 43 ms through a Hann window and FFTW,
// the outer and middle ear, a frequency-to-pitch mapping in quarter-Bark
// bands, the ear's internal noise, a level-dependent spreading across bands
// and forward masking in time, giving excitation patterns; from these and
// from the noise between the two spectra, several model output variables
// (output_variables.h), combined into one grade from 0 (imperceptible) to
// about -4 (very annoying). A benchmark's measure, not the encoder's: the
// library never sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelorin::ear {

// Where the noise lies against the mask: the noise-to-mask ratio over the
// bands of each octave, from the one below 250 Hz (all that is) to the one
// above 8 kHz.
constexpr int kOctaves = 7;
constexpr double kOctaveTopsHz[kOctaves - 1] = {250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0};

struct Judgement {
    double totalNmrDb = -100.0;               // noise-to-mask ratio over bands and frames, dB
    double relativeDisturbedFrames = 0;       // share of frames where a band's noise is 1.5 dB over its mask
    double noiseLoudness = 0;                 // root mean square over frames of the noise's partial loudness, sone
    double averageDistortedBlock = 0;         // how far over the threshold of detection the distorted frames lie
    double maxDetectionProbability = 0;       // the highest smoothed probability that a frame's difference is heard
    double modulationDifference = 0;          // mean change of the envelopes' modulation, percent
    double windowedModulationDifference = 0;  // the same over windows of four frames, the worst weighing most
    double bandwidthOriginalHz = 0;           // mean bandwidth of the original, over frames wide enough to tell
    double bandwidthCodedHz = 0;              // of the coded sound, over the same frames
    double wideFrames = 0;                    // the share of frames those are
    double octaveNmrDb[kOctaves] = {-100, -100, -100, -100, -100, -100, -100};  // as totalNmrDb, per octave
    double distortionIndex = 0;  // the variables combined, before the mapping to a grade
    double grade = 0.0;          // the difference grade, 0 to -3.98
    std::size_t frames = 0;      // frames judged
};

// The coded sound against the original, both at rate samples a second, of
// the same length; full scale is heard at 92 dB SPL.
Judgement Judge(const std::int16_t* original, const std::int16_t* coded, std::size_t count, double rate);

}  // namespace pelorin::ear
