#include "encode_channel.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace pelorin::tool {
namespace {

std::vector<BlockKind> KindOfEachBlock(const std::vector<KindMark>& marks, std::size_t blockCount) {
    std::vector<BlockKind> kinds(blockCount, PELORIN_KIND_FLAGS_00);
    for (const KindMark& mark : marks) {
        if (blockCount == 0) throw std::out_of_range("--kind names a block, but the sound has no samples");
        const std::size_t block = mark.block.value_or(blockCount - 1);
        if (block >= blockCount) {
            throw std::out_of_range("--kind names block " + std::to_string(block) + ", but the sound has " +
                                    std::to_string(blockCount) + " blocks (0 to " + std::to_string(blockCount - 1) +
                                    ")");
        }
        kinds[block] = mark.kind;
    }
    return kinds;
}

}  // namespace

std::vector<std::uint8_t> EncodeChannel(std::span<const std::int16_t> samples, const EncodeOptions& options) {
    const std::size_t blockCount = (samples.size() + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
    const std::vector<BlockKind> kinds = KindOfEachBlock(options.kinds, blockCount);
    std::vector<std::uint8_t> frames((blockCount + (options.endFrame ? 1 : 0)) * PELORIN_FRAME_BYTES);

    // One call over the whole channel: the max quality looks ahead across
    // blocks only within a call.
    std::vector<std::int16_t> padded(blockCount * PELORIN_BLOCK_SAMPLES, 0);
    std::copy(samples.begin(), samples.end(), padded.begin());
    PelorinQualityEncoder encoder;
    if (PelorinQualityEncoderStart(&encoder, options.quality, options.mode) != 0) {
        throw std::invalid_argument("unknown quality setting " + std::to_string(options.quality));
    }
    PelorinQualityEncoderBlocksWithKinds(&encoder, padded.data(), blockCount, frames.data(), kinds.data());
    if (options.endFrame) PelorinEncoderFin(frames.data() + blockCount * PELORIN_FRAME_BYTES);
    return frames;
}

}  // namespace pelorin::tool
