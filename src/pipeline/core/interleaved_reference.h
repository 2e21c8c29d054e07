// Reference streams encoded interleaved. PelorinEncoderBlocksInterleaved
// runs up to four independent streams through one call, so that the serial
// chain of one stream's quantiser overlaps with the others'; each stream's
// frames are those it gets alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pelorin.h"

namespace pelorin::pipeline {

// One stream's next blocks: blockCount blocks of samples, a kind for each,
// and room for their frames.
struct InterleavedStream {
    PelorinEncoder* encoder;
    const std::int16_t* samples;
    const BlockKind* kinds;
    std::uint8_t* frames;
};

// Encodes blockCount blocks of every stream, four at a time. The library
// call gives one kind to all its blocks, so the blocks are cut where any
// stream's kind changes, and streams whose kinds differ there go in separate
// calls: marks are few, and the long runs between them stay interleaved.
void EncodeInterleavedReference(std::span<const InterleavedStream> streams, std::size_t blockCount);

}  // namespace pelorin::pipeline
