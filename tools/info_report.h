// What `pelorin info` tells about a frame file, as text for people and as
// JSON for scripts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame_file.h"

namespace pelorin::tool {

struct FlaggedFrame {
    std::size_t frame;
    std::uint8_t flags;
};

struct BadFrame {
    std::size_t frame;
    std::string problem;
};

struct FrameSummary {
    std::size_t bytes = 0;
    std::size_t frames = 0;
    std::size_t blockFrames = 0;
    std::array<std::size_t, 5> predictorUse{};  // block frames per predictor index
    std::array<std::size_t, 13> shiftUse{};     // block frames per shift
    std::vector<std::size_t> endFrames;         // positions, counted in frames from 0
    std::vector<FlaggedFrame> flaggedFrames;    // block frames whose flags byte is not 0
    std::vector<BadFrame> badFrames;
    std::size_t trailingBytes = 0;

    bool Valid() const { return badFrames.empty() && trailingBytes == 0; }
    std::size_t Samples() const { return blockFrames * PELORIN_BLOCK_SAMPLES; }
};

// Reads the frames through to the end.
FrameSummary Summarise(FrameReader& file);

// rate, when given, turns the sample count into a duration.
std::string TextReport(const FrameSummary& summary, const std::string& path, std::optional<int> rate);
std::string JsonReport(const FrameSummary& summary, const std::string& path, std::optional<int> rate);

// The first reason the file is not a clean frame stream, for the error line.
std::string FirstProblem(const FrameSummary& summary);

}  // namespace pelorin::tool
