// One channel encoded in chunks of any length: whole blocks go to the
// library's streaming calls, and the samples of an unfinished block wait for
// the next chunk. Plain C++, so that it runs with the GIL released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode_options.h"
#include "pelorin.h"

namespace pelorin::python {

class StreamEncoder {
public:
    StreamEncoder(PelorinQuality quality, WeightingMode mode, BlockKindMap kinds, bool endFrame);

    // Room enough for the frames of Encode(count samples) or of Finish.
    std::size_t MaxEncodeBytes(std::size_t count) const;
    static constexpr std::size_t kMaxFinishBytes = (1 + PELORIN_QUALITY_MAX_HELD_BLOCKS + 1) * PELORIN_FRAME_BYTES;

    // Writes the frames decided by these samples (the max setting holds some
    // back) and returns their size in bytes.
    std::size_t Encode(const std::int16_t* samples, std::size_t count, std::uint8_t* frames);
    // The rest: the last block zero-padded, the held-back frames, the end frame.
    std::size_t Finish(std::uint8_t* frames);

    std::size_t BlocksStarted() const { return blocksWritten_ + (waitingCount_ > 0 ? 1 : 0); }
    const BlockKindMap& Kinds() const { return kinds_; }

private:
    // Returns the bytes of frames written.
    std::size_t WriteBlocks(const std::int16_t* samples, std::size_t blockCount, std::uint8_t* frames);

    PelorinQualityEncoder encoder_;
    BlockKindMap kinds_;
    bool endFrame_;
    std::size_t blocksWritten_ = 0;
    std::int16_t waiting_[PELORIN_BLOCK_SAMPLES] = {};
    std::size_t waitingCount_ = 0;
};

}  // namespace pelorin::python
