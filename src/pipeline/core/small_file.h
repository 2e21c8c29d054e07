// The small text files the command reads whole: manifests and batch files.
// Both are untrusted and named by the user, so what is read is bounded
// before it is read, and only a regular file is read at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::pipeline {

// The whole of path, what naming the file in messages ("manifest", "batch
// file"). A FileError for a file that is not regular (a FIFO is refused at
// once, never waited on), larger than largest bytes, or unreadable; none
// when it does not exist and mayBeMissing (nor when its name is too long to
// exist).
std::optional<std::string> ReadSmallFile(const std::string& path, const std::string& what, std::uint64_t largest,
                                         bool mayBeMissing);

}  // namespace pelorin::pipeline
