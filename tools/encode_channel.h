// The one place where the command drives an encoder: every channel of every
// file is encoded by EncodeChannel, whatever the rest of the command does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// The frames of one channel as one stream: whole blocks of 28 samples, the
// last one padded with zeros, then the end frame unless options say not.
// Blocks that no mark names get kind 0. A mark past the last block throws
// std::out_of_range.
std::vector<std::uint8_t> EncodeChannel(std::span<const std::int16_t> samples, const EncodeOptions& options);

}  // namespace pelorin::tool
