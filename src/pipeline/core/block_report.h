// What each block of an encoded stream came to: the predictor and shift its
// frame chose, and the energy of the sound and of the error (decoded minus
// sound) over its samples, for a view that shows where a sound encodes badly.
// The page draws it; it needs the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelorin::pipeline {

// For each of blockCount blocks of frames (16 bytes each): its predictor
// and shift, and the energies over the block's samples that belong to the
// sound, of which there are sampleCount in all in original and decoded (the
// padding of the last block is left out). Every output holds blockCount values.
void ReportBlocks(const std::uint8_t* frames, const std::int16_t* original, const std::int16_t* decoded,
                  std::size_t blockCount, std::size_t sampleCount, std::uint8_t* predictors, std::uint8_t* shifts,
                  double* signalEnergy, double* errorEnergy);

}  // namespace pelorin::pipeline
