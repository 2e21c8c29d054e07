// What `pelorin info` tells about a frame file, as text for people and as
// JSON for scripts, from the file's summary.
#pragma once

#include <optional>
#include <string>

#include "pipeline/core/frame_summary.h"
#include "pipeline/core/manifest.h"

namespace pelorin::tool {

// rate, when given, turns the sample count into a duration; a manifest
// adds what it tells (the source, the true length without padding).
std::string TextReport(const pipeline::FrameSummary& summary, const std::string& path, std::optional<int> rate,
                       const std::optional<pipeline::ManifestEntry>& manifest = std::nullopt);
nlohmann::ordered_json JsonReportOf(const pipeline::FrameSummary& summary, const std::string& path, std::optional<int> rate,
                                    const std::optional<pipeline::ManifestEntry>& manifest = std::nullopt);
// The JSON text of a report or a list of them.
std::string JsonText(const nlohmann::ordered_json& json);

// The first reason the file is not a clean frame stream, for the error line.
std::string FirstProblem(const pipeline::FrameSummary& summary);

}  // namespace pelorin::tool
