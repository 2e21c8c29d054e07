// Frame files: nothing but the frames, 16 bytes each, as the encoder writes
// them. There is no header, so a file may hold several streams one after
// another, each closed by an end frame, or a stream with no end frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pelorin.h"
#include "pipeline/core/unique_fd.h"

namespace pelorin::pipeline {

// The frames of a file ("-": standard input), or of bytes in memory, a
// chunk at a time: memory stays the same whatever the file's length.
class FrameReader {
public:
    // Opens the file; a FileError names what kept it from being read.
    explicit FrameReader(const std::string& path);
    // Reads frames from memory, which must outlive the reader.
    explicit FrameReader(std::span<const std::uint8_t> bytes);

    // The next whole frames, empty at the end; valid until the next call.
    std::span<const std::uint8_t> Next();
    // The index in the file of the first frame Next() last returned.
    std::uint64_t FirstFrame() const { return firstFrame_; }
    // At the end: the bytes read, and those after the last whole frame (a
    // file cut short).
    std::uint64_t Bytes() const { return bytes_; }
    std::size_t TrailingBytes() const { return partial_; }
    // The frames the file will hold when it is a regular file, else unknown.
    std::optional<std::uint64_t> FrameCountIfKnown() const { return knownFrames_; }
    const std::string& Path() const { return path_; }
    // Every byte read from now on, trailing ones too, goes to observer as it
    // is read: how a manifest's hash is checked on a file read only once.
    using ByteObserver = std::function<void(std::span<const std::uint8_t>)>;
    void ObserveBytes(ByteObserver observer) { observer_ = std::move(observer); }
    // Back to the start of a regular file, as if just opened and with no
    // observer: how a file is hashed and then decoded through one descriptor,
    // so that both readings are of the same file whatever is renamed over
    // its name meanwhile.
    void Rewind();

private:
    std::string path_;
    UniqueFd fd_;
    std::span<const std::uint8_t> memory_;
    std::vector<std::uint8_t> chunk_;
    std::size_t partial_ = 0;      // bytes of a frame begun at the end of chunk_
    std::size_t wholeBytes_ = 0;  // bytes of whole frames in chunk_, before them
    std::uint64_t firstFrame_ = 0;
    std::uint64_t nextFrame_ = 0;
    std::uint64_t bytes_ = 0;
    std::optional<std::uint64_t> knownFrames_;
    ByteObserver observer_;
};

// The problem of a file that ends inside a frame.
std::string CutShortProblem(std::uint64_t wholeFrames, std::size_t trailingBytes);

// Why the decoder refused a frame, in words ("predictor index above 4 (it is 7)").
std::string BadFrameProblem(PelorinDecodeStatus status, const std::uint8_t* frame);

}  // namespace pelorin::pipeline
