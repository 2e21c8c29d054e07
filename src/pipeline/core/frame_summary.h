// A frame file summarised as it is read: how many frames of each kind, how
// often each predictor and shift is used, and where end frames, flagged
// frames and damaged frames stand. Memory stays the same whatever the length
// of the file: the positions of only the first few of each are kept, and
// everything else is a count. `pelorin info`, the Python module and the web
// page all report through this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "format/frame_layout.h"
#include "pelorin.h"

namespace pelorin::pipeline {

struct FlaggedFrame {
    std::uint64_t frame;  // position, counted in frames from 0
    std::uint8_t flags;
};

struct BadFrame {
    std::uint64_t frame;
    PelorinDecodeStatus status;
    pelorin::FrameHeader header;  // as it stands in the frame
};

struct FrameSummary {
    // Positions kept for each list; the counts go on past it.
    static constexpr std::size_t kListed = 100;

    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;  // whole frames
    std::uint64_t blockFrames = 0;
    std::uint64_t endFrameCount = 0;
    std::uint64_t flaggedFrameCount = 0;  // block frames whose flags byte is not 0
    std::uint64_t badPredictorFrames = 0;
    std::uint64_t badShiftFrames = 0;
    std::array<std::uint64_t, 5> predictorUse{};  // block frames per predictor index
    std::array<std::uint64_t, 13> shiftUse{};     // block frames per shift
    std::vector<std::uint64_t> endFrames;          // the first kListed
    std::vector<FlaggedFrame> flaggedFrames;       // the first kListed
    std::vector<BadFrame> badFrames;               // the first kListed
    std::size_t trailingBytes = 0;                 // after the last whole frame: a file cut short

    std::uint64_t BadFrameCount() const { return badPredictorFrames + badShiftFrames; }
    bool Valid() const { return BadFrameCount() == 0 && trailingBytes == 0; }
    std::uint64_t Samples() const { return blockFrames * PELORIN_BLOCK_SAMPLES; }
};

// Fed the bytes of a frame file in order, in chunks of any size.
class FrameSummariser {
public:
    FrameSummariser();

    void Feed(std::span<const std::uint8_t> bytes);
    // Everything fed so far; bytes short of a whole frame count as trailing.
    FrameSummary Summary() const;

private:
    void AddFrame(const std::uint8_t* frame);

    FrameSummary summary_;
    PelorinDecoder decoder_;
    std::array<std::uint8_t, PELORIN_FRAME_BYTES> partial_{};  // a frame split between chunks
    std::size_t partialBytes_ = 0;
};

// The summary of bytes held whole in memory.
FrameSummary Summarise(std::span<const std::uint8_t> bytes);

// The fields of `pelorin info --json` but "file" (the README lists them);
// rate, when given, turns the sample count into a duration.
nlohmann::ordered_json SummaryJson(const FrameSummary& summary, std::optional<int> rate);

}  // namespace pelorin::pipeline
