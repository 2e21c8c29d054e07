// Frames back to samples for Python, through the pipeline's own reading
// code: bytes in memory (decode), or a frame file checked against its
// manifest and cut to the manifest's length as `pelorin decode` reads it
// (read, blocks). The samples are written straight into the arrays
// returned, decoded without the GIL.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame_input.h"
#include "pipeline/core/decode_streams.h"
#include "pipeline/core/manifest.h"

namespace pelorin::python {

// Every stream in the frames, one after another, each from an empty
// history; with a length, cut to it, which must fall in the last block
// (as a manifest's does). A bad frame is a ValueError.
pybind11::array_t<std::int16_t> DecodeFrames(const pybind11::handle& frames, std::optional<std::uint64_t> length);

// Frames read a call at a time: a frame file with the manifest beside it
// (checked against the file before anything in it is used), or bytes in
// memory with none.
class FrameDecoder {
public:
    // rate is the caller's (0 for none); a manifest's that differs is a warning.
    FrameDecoder(const std::string& path, int rate);
    explicit FrameDecoder(const pybind11::handle& frames);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Up to count samples, fewer only at the end: empty after it. At the end
    // the frames are checked against the manifest's hash and length.
    pybind11::array_t<std::int16_t> Read(std::size_t count);
    // Everything left.
    pybind11::array_t<std::int16_t> ReadAll();

    int Rate() const { return rate_.rate; }  // 0 when neither the caller nor a manifest gives one
    std::optional<std::uint64_t> Length() const;
    const std::string& ManifestName() const { return manifestName_; }
    // What a reader should be told (a manifest of an older layout, a rate
    // that differs from the manifest's); cleared when taken.
    std::vector<std::string> TakeWarnings() { return std::exchange(warnings_, {}); }

private:
    // Fills out from the stream; returns how many samples it wrote.
    std::size_t Fill(std::int16_t* out, std::size_t count);
    void Ended();

    std::optional<FrameView> view_;  // the bytes in memory, held while they are read
    std::string path_;
    std::string manifestName_;
    std::optional<pipeline::ManifestEntry> manifest_;
    pipeline::RateChoice rate_;
    std::vector<std::string> warnings_;
    std::unique_ptr<pipeline::FrameReader> frames_;
    std::unique_ptr<pipeline::FramesWatch> watch_;
    std::unique_ptr<pipeline::TrimmedStream> stream_;
    std::span<const std::int16_t> leftover_;  // decoded and not yet handed over
    bool ended_ = false;
    bool rechecked_ = false;  // the manifest matched the whole file at the start, and is held to it again
};

}  // namespace pelorin::python
