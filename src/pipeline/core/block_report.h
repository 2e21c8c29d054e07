// What each block of an encoded stream came to: the predictor and shift its
// frame chose, the energy of the sound and of the error (decoded minus
// sound) over its samples with the SNR they give, and the least and greatest
// sample of the sound, of the decoded sound and of the error, for a view
// that shows where a sound encodes badly; and the whole sound's SNR, found
// in the same pass. The page draws it; it needs the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelorin::pipeline {

// Where the report goes: each array holds blockCount values.
struct BlockReportOut {
    std::uint8_t* predictors;
    std::uint8_t* shifts;
    double* signalEnergy;
    double* errorEnergy;
    double* snrDb;  // SnrDb of the block's two energies
    // The least and greatest value of the block's samples of the sound
    // (lows[0], highs[0]), of the decoded sound ([1]) and of the error ([2]).
    std::int32_t* lows[3];
    std::int32_t* highs[3];
};

// For each of blockCount blocks of frames (16 bytes each), over the block's
// samples that belong to the sound, of which there are sampleCount in all in
// original and decoded (the padding of the last block is left out). Returns
// the SNR of the whole sound, SnrDb(original, decoded) over its sampleCount
// samples, the same value as the command reports.
double ReportBlocks(const std::uint8_t* frames, const std::int16_t* original, const std::int16_t* decoded,
                    std::size_t blockCount, std::size_t sampleCount, const BlockReportOut& out);

// The blocks of lowest SNR (snrDb of ReportBlocks) among those whose signal
// energy is at least judgedEnergy and whose error is not zero: up to kept of
// them into blocks, ordered by SNR and, on equal SNRs, by block (the earlier
// kept first). Returns how many. A selection in linear time, then a sort of
// those alone, for a sound of a million blocks.
std::size_t LowestBlocks(const double* snrDb, const double* signalEnergy, const double* errorEnergy,
                         std::size_t blockCount, double judgedEnergy, std::size_t kept, std::uint32_t* blocks);

}  // namespace pelorin::pipeline
