#include "pipeline/core/block_report.h"

#include <algorithm>

#include "format/frame_layout.h"
#include "pelorin.h"

namespace pelorin::pipeline {

void ReportBlocks(const std::uint8_t* frames, const std::int16_t* original, const std::int16_t* decoded,
                  std::size_t blockCount, std::size_t sampleCount, std::uint8_t* predictors, std::uint8_t* shifts,
                  double* signalEnergy, double* errorEnergy) {
    for (std::size_t block = 0; block < blockCount; ++block) {
        const pelorin::FrameHeader header = pelorin::UnpackHeader(frames + block * PELORIN_FRAME_BYTES);
        predictors[block] = static_cast<std::uint8_t>(header.predictor);
        shifts[block] = static_cast<std::uint8_t>(header.shift);
        const std::size_t start = block * PELORIN_BLOCK_SAMPLES;
        const std::size_t held = std::min<std::size_t>(PELORIN_BLOCK_SAMPLES, sampleCount - std::min(start, sampleCount));
        const std::int16_t* input = original + start;
        const std::int16_t* output = decoded + start;
        double signal = 0.0;
        double error = 0.0;
        for (std::size_t n = 0; n < held; ++n) {
            const double wanted = input[n];
            const double difference = static_cast<double>(output[n]) - wanted;
            signal += wanted * wanted;
            error += difference * difference;
        }
        signalEnergy[block] = signal;
        errorEnergy[block] = error;
    }
}

}  // namespace pelorin::pipeline
