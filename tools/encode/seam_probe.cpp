/*
 * Follows a stream's decoder as its frames are made, to compare the repeated section's first
 * blocks on the first pass with the same blocks after the jump back. Samples and Frames each keep
 * their own position in the stream and store the measured blocks' input and frames. Frames also
 * saves the decoder's history at the section's start and end, and Measure decodes the stored
 * frames from both against the same input.
 */
#include "seam_probe.h"

#include <algorithm>

#include "pipeline/core/snr.h"

namespace pelorin::tool {

SeamProbe::SeamProbe(const pipeline::RepeatSection& section)
    : section_(section),
      measured_(std::min(kMeasuredBlocks, section.endBlock - section.firstBlock)),
      input_(measured_ * PELORIN_BLOCK_SAMPLES, 0) {
    PelorinDecoderReset(&decoder_);
    PelorinDecoderReset(&entry_);
}

void SeamProbe::Samples(std::span<const std::int16_t> samples) {
    // Only the measured blocks' samples are kept; padding at the end of the
    // sound stays the zeros input_ starts with.
    const auto first = static_cast<std::int64_t>(section_.firstBlock * PELORIN_BLOCK_SAMPLES);
    const auto size = static_cast<std::int64_t>(input_.size());
    const auto count = static_cast<std::int64_t>(samples.size());
    // Positions count from the stream's start, and the overlap may be empty. With first 1000, size
    // 400, samplesSeen_ 900 and 300 samples given, n runs from 1000 to 1199 and samples[100] goes
    // to input_[0].
    const std::int64_t from = std::max(first, samplesSeen_);
    const std::int64_t to = std::min(first + size, samplesSeen_ + count);
    for (std::int64_t n = from; n < to; ++n) {
        input_[static_cast<std::size_t>(n - first)] = samples[static_cast<std::size_t>(n - samplesSeen_)];
    }
    samplesSeen_ += count;
}

void SeamProbe::Frames(std::span<const std::uint8_t> frames) {
    std::int16_t samples[PELORIN_BLOCK_SAMPLES];
    for (std::size_t at = 0; at + PELORIN_FRAME_BYTES <= frames.size() && !ended_; at += PELORIN_FRAME_BYTES) {
        const std::uint8_t* frame = frames.data() + at;
        // Copied before this frame is decoded, as decoding moves the history on.
        if (blocksDecoded_ == section_.firstBlock) entry_ = decoder_;
        if (blocksDecoded_ >= section_.firstBlock && blocksDecoded_ < section_.firstBlock + measured_) {
            frames_.insert(frames_.end(), frame, frame + PELORIN_FRAME_BYTES);
        }
        // Any other result stops the decoding for good, in later calls too; before the section's
        // end, it leaves reentry_ empty.
        if (PelorinDecodeFrame(&decoder_, frame, samples, nullptr) != PELORIN_DECODE_SAMPLES) {
            ended_ = true;
            break;
        }
        ++blocksDecoded_;
        // endBlock is one past the section's last block, so the count reaches it right after that
        // block is decoded.
        if (blocksDecoded_ == section_.endBlock) {
            reentry_ = pipeline::Reentry{section_.firstBlock, static_cast<std::int16_t>(decoder_.lastOutput),
                               static_cast<std::int16_t>(decoder_.secondLastOutput), std::nullopt};
        }
    }
}

pipeline::SeamMeasure SeamProbe::Measure() const {
    // The measured blocks decoded from a history, as one stretch of samples.
    const auto decodeFrom = [&](PelorinDecoder decoder) {
        std::vector<std::int16_t> decoded(input_.size());
        std::size_t blocks = 0;
        PelorinDecodeFrames(&decoder, frames_.data(), frames_.size() / PELORIN_FRAME_BYTES, decoded.data(), &blocks);
        return decoded;
    };
    PelorinDecoder reentered{};
    PelorinDecoderReset(&reentered);
    // Just the last two outputs are carried over the jump; without a reentry point this decoder
    // starts from its reset state.
    if (reentry_) {
        reentered.lastOutput = reentry_->lastOutput;
        reentered.secondLastOutput = reentry_->secondLastOutput;
    }
    pipeline::SeamMeasure measure;
    measure.blocks = measured_;
    measure.firstPassSnrDb = pipeline::SnrDb(input_, decodeFrom(entry_));
    measure.seamSnrDb = pipeline::SnrDb(input_, decodeFrom(reentered));
    return measure;
}

}  // namespace pelorin::tool
