#include "pipeline/core/block_report.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "format/frame_layout.h"
#include "pelorin.h"
#include "pipeline/core/snr.h"

namespace pelorin::pipeline {

namespace {

// The extremes of a whole block: a loop of a known count over named values,
// which the compiler unrolls into vector lanes (three times faster than the
// general loop below).
template <std::size_t Count>
void Extremes(const std::int16_t* input, const std::int16_t* output, std::int32_t low[3], std::int32_t high[3]) {
    std::int16_t inputLow = INT16_MAX, inputHigh = INT16_MIN, outputLow = INT16_MAX, outputHigh = INT16_MIN;
    std::int32_t errorLow = INT32_MAX, errorHigh = -INT32_MAX;
    for (std::size_t n = 0; n < Count; ++n) {
        inputLow = std::min(inputLow, input[n]);
        inputHigh = std::max(inputHigh, input[n]);
        outputLow = std::min(outputLow, output[n]);
        outputHigh = std::max(outputHigh, output[n]);
        const std::int32_t error = output[n] - input[n];
        errorLow = std::min(errorLow, error);
        errorHigh = std::max(errorHigh, error);
    }
    low[0] = inputLow;
    high[0] = inputHigh;
    low[1] = outputLow;
    high[1] = outputHigh;
    low[2] = errorLow;
    high[2] = errorHigh;
}

}  // namespace

double ReportBlocks(const std::uint8_t* frames, const std::int16_t* original, const std::int16_t* decoded,
                    std::size_t blockCount, std::size_t sampleCount, const BlockReportOut& out) {
    // The whole sound's sums sample by sample in order, as SnrDb takes them,
    // so that its SNR is the command's to the last bit; each block's from
    // the same samples while they are at hand.
    SnrSums sound;
    for (std::size_t block = 0; block < blockCount; ++block) {
        const pelorin::FrameHeader header = pelorin::UnpackHeader(frames + block * PELORIN_FRAME_BYTES);
        out.predictors[block] = static_cast<std::uint8_t>(header.predictor);
        out.shifts[block] = static_cast<std::uint8_t>(header.shift);
        const std::size_t start = block * PELORIN_BLOCK_SAMPLES;
        const std::size_t held = std::min<std::size_t>(PELORIN_BLOCK_SAMPLES, sampleCount - std::min(start, sampleCount));
        const std::int16_t* input = original + start;
        const std::int16_t* output = decoded + start;
        SnrSums sums;
        for (std::size_t n = 0; n < held; ++n) {
            sums.Add(input[n], output[n]);
            sound.Add(input[n], output[n]);
        }
        std::int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
        std::int32_t high[3] = {-INT32_MAX, -INT32_MAX, -INT32_MAX};
        if (held == PELORIN_BLOCK_SAMPLES) {
            Extremes<PELORIN_BLOCK_SAMPLES>(input, output, low, high);
        } else {
            for (std::size_t n = 0; n < held; ++n) {
                const std::int32_t values[3] = {input[n], output[n], output[n] - input[n]};
                for (int which = 0; which < 3; ++which) {
                    low[which] = std::min(low[which], values[which]);
                    high[which] = std::max(high[which], values[which]);
                }
            }
        }
        out.signalEnergy[block] = sums.signal;
        out.errorEnergy[block] = sums.error;
        out.snrDb[block] = sums.Db();
        for (int which = 0; which < 3; ++which) {
            out.lows[which][block] = low[which];
            out.highs[which][block] = high[which];
        }
    }
    return sound.Db();
}

std::size_t LowestBlocks(const double* snrDb, const double* signalEnergy, const double* errorEnergy,
                         std::size_t blockCount, double judgedEnergy, std::size_t kept, std::uint32_t* blocks) {
    std::vector<std::pair<double, std::uint32_t>> judged;
    for (std::size_t block = 0; block < blockCount; ++block) {
        if (errorEnergy[block] != 0 && signalEnergy[block] >= judgedEnergy) {
            judged.emplace_back(snrDb[block], static_cast<std::uint32_t>(block));
        }
    }
    // Pairs order by SNR, then by block: the first kept of that order.
    const std::size_t count = std::min(kept, judged.size());
    const auto end = judged.begin() + static_cast<std::ptrdiff_t>(count);
    std::nth_element(judged.begin(), end, judged.end());
    std::sort(judged.begin(), end);
    for (std::size_t n = 0; n < count; ++n) blocks[n] = judged[n].second;
    return count;
}

}  // namespace pelorin::pipeline
