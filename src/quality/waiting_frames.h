// Frames decided ahead of their turn, which wait so that no call writes more
// frames than it was given blocks: MAX's look-ahead decided before a
// re-entry block, or at a segment's start, comes out a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "high_search.h"
#include "max_search.h"
#include "pelorin.h"

namespace pelorin::quality {

// A block given adds one frame or one held block at most, and a call writes
// one frame per block given while any wait, so held and waiting blocks never
// exceed kMaxHeldBlocks before a block, nor kMaxDelay within one.
inline constexpr int kWaitingFrames = kMaxDelay;

// Oldest first, each with its kind: a kind outside 0 to 4 leaves the
// caller's bytes 0 and 1, so those are not copied out.
struct WaitingFrames {
    int count;
    BlockKind kinds[kWaitingFrames];
    std::uint8_t frames[kWaitingFrames][PELORIN_FRAME_BYTES];
};

inline bool WritesHeader(BlockKind kind) { return kind >= PELORIN_KIND_FLAGS_00 && kind <= PELORIN_KIND_FLAGS_03; }

// Where the next frame to wait goes.
inline std::uint8_t* NextWaiting(WaitingFrames& waiting, BlockKind kind) {
    waiting.kinds[waiting.count] = kind;
    return waiting.frames[waiting.count++];
}

// Writes up to limit waiting frames, oldest first; returns how many.
inline std::size_t WriteWaiting(WaitingFrames& waiting, std::uint8_t* frames, std::size_t limit) {
    const int count = static_cast<std::size_t>(waiting.count) < limit ? waiting.count : static_cast<int>(limit);
    for (int i = 0; i < count; ++i) {
        const std::size_t from = WritesHeader(waiting.kinds[i]) ? 0 : 2;
        std::memcpy(frames + i * PELORIN_FRAME_BYTES + from, waiting.frames[i] + from, PELORIN_FRAME_BYTES - from);
    }
    waiting.count -= count;
    const auto left = static_cast<std::size_t>(waiting.count);
    std::memmove(waiting.frames, waiting.frames + count, sizeof waiting.frames[0] * left);
    std::memmove(waiting.kinds, waiting.kinds + count, sizeof waiting.kinds[0] * left);
    return static_cast<std::size_t>(count);
}

// Writes every waiting frame; returns how many.
inline std::size_t FlushWaiting(WaitingFrames& waiting, std::uint8_t* frames) {
    return WriteWaiting(waiting, frames, kWaitingFrames);
}

// FlushMax into the waiting frames, each with the kind its block was given.
inline void FlushMaxWaiting(MaxLookahead& search, WaitingFrames& waiting, DecoderHistory& end) {
    for (int i = search.dropping; i < search.held; ++i) {
        waiting.kinds[waiting.count + i - search.dropping] = search.kinds[(search.oldest + i) % kMaxDelay];
    }
    waiting.count += static_cast<int>(FlushMax(search, waiting.frames[waiting.count], end));
}

}  // namespace pelorin::quality
