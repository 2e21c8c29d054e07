// Frames pinned by a digest: a test that must give the same frames with
// every compiler, flag and kernel compares one number rather than a table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pelorin.h"

namespace pelorin::quality::test {

using Frame = std::array<std::uint8_t, PELORIN_FRAME_BYTES>;

// FNV-1a over all frames.
inline std::uint64_t Digest(const std::vector<Frame>& frames) {
    std::uint64_t hash = 14695981039346656037u;
    for (const Frame& frame : frames) {
        for (std::uint8_t byte : frame) hash = (hash ^ byte) * 1099511628211u;
    }
    return hash;
}

}  // namespace pelorin::quality::test
