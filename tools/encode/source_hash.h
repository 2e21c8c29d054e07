// A source's hash for its manifest (XXH3-64 of every byte, as HashOfFile
// gives it) from the bytes the encode reads anyway: each read that reaches
// past what is hashed so far extends it, and what no read reached (a chunk
// after the samples, one libsndfile skipped over) is read at the end. A
// file read once is so hashed without a second read of its samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pipeline/core/content_hash.h"

namespace pelorin::tool {

class SourceHash {
public:
    // Bytes the reader read, at offset in the file.
    void Observe(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // The hash of the whole of path, reading what was not observed; a
    // FileError when it cannot be read.
    std::uint64_t Digest(const std::string& path);

private:
    pipeline::ContentHash hash_;
    std::uint64_t hashed_ = 0;  // bytes from the start of the file
    bool observed_ = false;
};

}  // namespace pelorin::tool
