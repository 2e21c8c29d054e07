// What `pelorin info` tells about a frame file, as text for people and as
// JSON for scripts, from the file's summary.
#pragma once

#include <optional>
#include <string>

#include "frame_summary.h"

namespace pelorin::tool {

// rate, when given, turns the sample count into a duration.
std::string TextReport(const FrameSummary& summary, const std::string& path, std::optional<int> rate);
std::string JsonReport(const FrameSummary& summary, const std::string& path, std::optional<int> rate);

// The first reason the file is not a clean frame stream, for the error line.
std::string FirstProblem(const FrameSummary& summary);

}  // namespace pelorin::tool
