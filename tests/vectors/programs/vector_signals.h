// The vectors' inputs: signals for the encoder, frames for the decoder. They are made with whole-number arithmetic and
// with doubles through +, -, * and / only (a sine of our own, no library
// call, no standard distribution), so the generator writes the same inputs
// on every compiler, standard library and processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelorin::vectors {

// The nominal sample rate of the inputs; frames do not record one.
inline constexpr int kSampleRate = 8000;
// Every input: 858 blocks of 28 samples, 3.003 s at 8 kHz.
inline constexpr std::size_t kBlocksPerInput = 858;

std::vector<std::int16_t> Silence();
// Both rails held, alternated sample by sample, as squares and steps and
// single-sample spikes, then a full-scale sine.
std::vector<std::int16_t> FullScaleExtremes();
// Samples the standard encoder clips: beyond -30720 .. 30719 (its input
// range), and levels whose codes it clips upwards.
std::vector<std::int16_t> ClipCases();
// A sine gliding from 20 Hz to 3980 Hz at three quarters of full scale.
std::vector<std::int16_t> Sweep();
// White noise, loud for half the input, then a few units quiet.
std::vector<std::int16_t> Noise();
// Decaying notes with harmonics over a soft noise floor.
std::vector<std::int16_t> MusicLike();

// Frames for the decoder alone, which no encoder writes: every predictor
// driven into either rail at shift 0, every predictor and shift pair with
// random codes, random frames, then the end frame.
std::vector<std::uint8_t> DecoderFrames();

}  // namespace pelorin::vectors
