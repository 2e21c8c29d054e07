// Frame files: nothing but the frames, 16 bytes each, as the encoder writes
// them. There is no header, so a file may hold several streams one after
// another, each closed by an end frame, or a stream with no end frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelorin.h"

namespace pelorin::tool {

struct FrameFile {
    std::vector<std::uint8_t> bytes;

    std::size_t FrameCount() const { return bytes.size() / PELORIN_FRAME_BYTES; }
    // Bytes after the last whole frame: a file cut short.
    std::size_t TrailingBytes() const { return bytes.size() % PELORIN_FRAME_BYTES; }
    const std::uint8_t* Frame(std::size_t index) const { return bytes.data() + index * PELORIN_FRAME_BYTES; }
};

// The whole file; a FileError names what kept it from being read.
FrameFile ReadFrameFile(const std::string& path);

// Byte 0 and 1 of a frame, as the format lays them out.
struct FrameHeader {
    int predictor;
    int shift;
    std::uint8_t flags;
};
FrameHeader HeaderOf(const std::uint8_t* frame);

// The problem of a file that ends inside a frame.
std::string CutShortProblem(std::size_t wholeFrames, std::size_t trailingBytes);

// Why the decoder refused a frame, in words ("predictor index above 4 (it is 7)").
std::string BadFrameProblem(PelorinDecodeStatus status, const std::uint8_t* frame);

}  // namespace pelorin::tool
