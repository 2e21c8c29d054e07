// Watches one stream as it is encoded, the way a player that repeats a
// section hears it: the decoder history at the end of the section's last
// block, where the player jumps back, and how the section's first blocks
// decode from there against how they decode on the first pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pipeline/core/encode_channel.h"
#include "pipeline/core/file_report.h"
#include "pelorin.h"

namespace pelorin::tool {

class SeamProbe {
public:
    // Blocks measured after the jump, fewer when the section is shorter.
    static constexpr std::size_t kMeasuredBlocks = 4;

    explicit SeamProbe(const pipeline::RepeatSection& section);

    // The stream's samples, in order, as the encoder is given them.
    void Samples(std::span<const std::int16_t> samples);
    // The stream's frames, in order, as the encoder decides them.
    void Frames(std::span<const std::uint8_t> frames);

    // Once the section's last block is decoded: where the player reenters.
    std::optional<pipeline::Reentry> ReentryPoint() const { return reentry_; }
    // Once the section's last block is decoded.
    pipeline::SeamMeasure Measure() const;

private:
    pipeline::RepeatSection section_;
    std::size_t measured_;
    PelorinDecoder decoder_{};
    std::size_t blocksDecoded_ = 0;
    bool ended_ = false;
    std::int64_t samplesSeen_ = 0;
    PelorinDecoder entry_{};             // the history before the section's first block
    std::vector<std::int16_t> input_;    // the measured blocks' input
    std::vector<std::uint8_t> frames_;   // the measured blocks' frames
    std::optional<pipeline::Reentry> reentry_;
};

}  // namespace pelorin::tool
