// An ear model for judging coded sound: how far the coding noise rises above
// what the original masks, over critical bands and time, on a scale like the
// objective difference grades of listening models (0 imperceptible, -1
// perceptible but not annoying, -4 very annoying). The structure is the
// published one of noise-to-mask models: a short-time spectrum (Hann
// windows, half overlapped, through FFTW), the outer and middle ear's
// weighting, energies in quarter-Bark bands, a level-dependent spreading
// across bands, forward masking in time, the masking threshold some dB under
// the spread excitation, and the noise's loudness above it. A benchmark's
// measure, not the encoder's: the library never sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelorin::ear {

struct Judgement {
    double totalNmrDb = 0.0;       // mean noise-to-mask ratio over bands and frames, in dB
    double noiseLoudness = 0.0;    // root-mean-square over frames of the noise's loudness above the mask, sone
    double disturbedFrames = 0.0;  // share of frames where some band's noise exceeds its mask by 1.5 dB
    double grade = 0.0;            // the difference grade, 0 to -4
    std::size_t frames = 0;        // frames judged (silent frames of the original are skipped)
};

// The coded sound against the original, both at rate samples a second, of
// the same length; full scale is heard at 92 dB SPL.
Judgement Judge(const std::int16_t* original, const std::int16_t* coded, std::size_t count, double rate);

}  // namespace pelorin::ear
