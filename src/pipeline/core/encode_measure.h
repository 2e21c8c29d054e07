// How well an encoded stream decodes, measured while it is encoded: the
// frames are decoded as the encoder writes them and compared with the
// samples it was given, so memory holds only the samples the encoder has
// not yet decided (its look-ahead), whatever the sound's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "measure/measure_kernel.h"
#include "pelorin.h"

namespace pelorin::pipeline {

// A block decodes badly when its error is within 15 dB of its signal. A
// block quieter than about -60 dBFS is not judged: nobody hears its error.
inline constexpr double kPoorBlockSnrDb = 15.0;
inline constexpr double kAudibleBlockRms = 32.0;

class EncodeMeasure {
public:
    // The kernel does the lane work; tests run each.
    explicit EncodeMeasure(const measure::MeasureKernel& kernel = measure::FastestMeasureKernel());

    // The samples as they go to the encoder, in order.
    void Encoded(std::span<const std::int16_t> samples);
    // The frames as the encoder writes them, in order; the end frame ends
    // the measure. The zeros that pad the last block are not measured.
    void Frames(std::span<const std::uint8_t> frames);

    // The stream's SNR in dB: +infinity when the decoded samples are exact.
    double SnrDb() const;
    int PeakError() const { return peakError_; }
    // Blocks loud enough to judge, and those of them that decode badly.
    std::int64_t JudgedBlocks() const { return judgedBlocks_; }
    std::int64_t PoorBlocks() const { return poorBlocks_; }

private:
    // count block frames into decoded_, from the decoder's history.
    void Decode(const std::uint8_t* frames, std::size_t count);
    // A block of count samples (1 to 28) with its sums.
    void CompareBlock(const measure::BlockSums& sums, std::size_t count);

    const measure::MeasureKernel& kernel_;
    PelorinDecoder decoder_;
    bool ended_ = false;
    std::vector<std::int16_t> waiting_;  // encoded samples whose frames have not come yet
    std::size_t waitingStart_ = 0;
    double signalEnergy_ = 0;
    double errorEnergy_ = 0;
    int peakError_ = 0;
    std::int64_t judgedBlocks_ = 0;
    std::int64_t poorBlocks_ = 0;
    std::vector<std::int16_t> decoded_;  // what the frames being measured decode to
    std::vector<measure::BlockSums> sums_;  // of each block of the window
};

}  // namespace pelorin::pipeline
