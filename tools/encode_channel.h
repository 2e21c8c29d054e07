// The one place where the command drives an encoder: every channel of every
// file is encoded by a ChannelEncoder, whatever the rest of the command does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pelorin.h"

namespace pelorin::tool {

// A block kind the user asked for; block counts from 0, and no block means
// the last one.
struct KindMark {
    std::optional<std::size_t> block;
    BlockKind kind = PELORIN_KIND_FLAGS_00;
};

struct EncodeOptions {
    WeightingMode mode = PELORIN_WEIGHTING_EQUAL;
    PelorinQuality quality = PELORIN_QUALITY_REFERENCE;
    std::vector<KindMark> kinds;  // a later mark of the same block wins
    bool endFrame = true;
};

// One channel as one stream, fed in chunks of any size: whole blocks of 28
// samples, the last one padded with zeros, then the end frame unless the
// options say not. Frames go to the sink as the encoder decides them, so
// memory stays the same whatever the length. Blocks that no mark names get
// kind 0.
class ChannelEncoder {
public:
    using FrameSink = std::function<void(std::span<const std::uint8_t>)>;

    // path names the input in errors.
    ChannelEncoder(const EncodeOptions& options, std::string path, FrameSink sink);

    void Push(std::span<const std::int16_t> samples);
    // Encodes the last block and what the encoder still holds. A mark past
    // the last block is a FileError, and the frames sent so far are void.
    void Finish();

private:
    void EncodeBlocks(std::size_t blockCount, bool endsStream);
    BlockKind KindOf(std::size_t block, bool last) const;
    void CheckMarks(std::size_t blockCount) const;

    const EncodeOptions& options_;
    std::string path_;
    FrameSink sink_;
    PelorinQualityEncoder encoder_;
    std::vector<std::int16_t> pending_;  // samples not yet given to the encoder
    std::vector<BlockKind> kinds_;
    std::vector<std::uint8_t> frames_;
    std::size_t blocksGiven_ = 0;
    // Each block's mark as (position among the marks, kind): the later wins.
    std::map<std::size_t, std::pair<std::size_t, BlockKind>> marked_;
    std::optional<std::pair<std::size_t, BlockKind>> lastMark_;
};

}  // namespace pelorin::tool
