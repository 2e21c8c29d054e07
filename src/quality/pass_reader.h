// One reading of a repeated sound from the host's source, for the repeat
// plan's passes: the blocks read and not yet decoded stay in a window of
// fixed size, so that memory does not grow with the sound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "max_search.h"
#include "pelorin.h"

namespace pelorin::quality {

// Blocks given to the encoder at a time while a pass is decoded: the frames
// they decide are decoded at once from a small buffer.
inline constexpr std::size_t kPassChunk = 48;
// The blocks a pass keeps: one chunk and those the encoder still holds,
// whose frames are not yet decided and whose input the measure still needs.
inline constexpr std::size_t kWindowBlocks = kPassChunk + kMaxHeldBlocks + 1;

// One reading of the sound, from its first block: the blocks read and not
// yet decoded stay in a window of fixed size.
class PassReader {
public:
    explicit PassReader(const PelorinRepeatSource& source) : source_(source) {}

    bool Rewind() {
        first_ = 0;
        count_ = 0;
        ended_ = false;
        return source_.rewind(source_.user) >= 0;
    }

    // Drops the blocks before keepFrom (decoded already) and reads the
    // next ones after those kept, returning how many were read, or -1 if
    // the source failed.
    std::ptrdiff_t Read(std::size_t keepFrom) {
        const std::size_t dropped = keepFrom - first_;
        count_ -= dropped;
        std::memmove(window_, window_ + dropped * PELORIN_BLOCK_SAMPLES,
                     count_ * PELORIN_BLOCK_SAMPLES * sizeof window_[0]);
        first_ = keepFrom;
        const std::size_t asked = std::min(kPassChunk, kWindowBlocks - count_);
        const std::ptrdiff_t got = source_.read(source_.user, window_ + count_ * PELORIN_BLOCK_SAMPLES, asked);
        if (got < 0 || static_cast<std::size_t>(got) > asked) return -1;
        ended_ = static_cast<std::size_t>(got) < asked;
        count_ += static_cast<std::size_t>(got);
        return got;
    }

    bool Ended() const { return ended_; }
    // A block read and not dropped since.
    const std::int16_t* Block(std::size_t block) const { return window_ + (block - first_) * PELORIN_BLOCK_SAMPLES; }

private:
    const PelorinRepeatSource& source_;
    std::int16_t window_[kWindowBlocks * PELORIN_BLOCK_SAMPLES];
    std::size_t first_ = 0;  // the block at the window's start
    std::size_t count_ = 0;  // blocks in the window
    bool ended_ = false;
};

}  // namespace pelorin::quality
