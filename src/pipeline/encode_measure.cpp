/*
 * Measures an encode by decoding its own frames and comparing them with the samples that went in.
 * Encoded queues the input; Frames decodes and has CompareBlock take each block's samples off the
 * queue's front. Samples must therefore arrive before the frames that hold them, or the two fall
 * out of step.
 */
#include "encode_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pelorin::tool {

EncodeMeasure::EncodeMeasure() { PelorinDecoderReset(&decoder_); }

void EncodeMeasure::Encoded(std::span<const std::int16_t> samples) {
    // The matched front is dropped only once it is the larger part, so that
    // each sample is moved at most once on average.
    if (waitingStart_ > 0 && waitingStart_ >= waiting_.size() - waitingStart_) {
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(waitingStart_));
        waitingStart_ = 0;
    }
    waiting_.insert(waiting_.end(), samples.begin(), samples.end());
}

void EncodeMeasure::Frames(std::span<const std::uint8_t> frames) {
    std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
    // Bytes after the last whole frame are not kept for the next call, so each call must start on
    // a frame boundary.
    for (std::size_t at = 0; at + PELORIN_FRAME_BYTES <= frames.size() && !ended_; at += PELORIN_FRAME_BYTES) {
        const PelorinDecodeStatus status = PelorinDecodeFrame(&decoder_, frames.data() + at, decoded, nullptr);
        if (status == PELORIN_DECODE_SAMPLES) {
            CompareBlock(decoded);
        } else {
            ended_ = true;  // the end frame; the encoder writes no bad frame
        }
    }
}

void EncodeMeasure::CompareBlock(const std::int16_t* decoded) {
    // The last block may run past the sound: with 100 samples waiting, only its first 100 count.
    const std::size_t count = std::min<std::size_t>(PELORIN_BLOCK_SAMPLES, waiting_.size() - waitingStart_);
    const std::int16_t* original = waiting_.data() + waitingStart_;
    double signal = 0;
    double error = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int difference = decoded[i] - original[i];
        signal += static_cast<double>(original[i]) * original[i];
        error += static_cast<double>(difference) * difference;
        peakError_ = std::max(peakError_, std::abs(difference));
    }
    waitingStart_ += count;
    signalEnergy_ += signal;
    errorEnergy_ += error;
    // Blocks too quiet to judge still count in the totals. Comparing energy with squared RMS times
    // count saves the root.
    if (count == 0 || signal < kAudibleBlockRms * kAudibleBlockRms * static_cast<double>(count)) return;
    ++judgedBlocks_;
    if (error > 0 && 10.0 * std::log10(signal / error) < kPoorBlockSnrDb) ++poorBlocks_;
}

double EncodeMeasure::SnrDb() const {
    // Tested first, so that silence decoded exactly gives +infinity.
    if (errorEnergy_ == 0) return std::numeric_limits<double>::infinity();
    if (signalEnergy_ == 0) return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signalEnergy_ / errorEnergy_);
}

}  // namespace pelorin::tool
