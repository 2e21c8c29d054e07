// What `encode` tells about each file: the --stats line, the --json record
// (also the manifest's record), and the warnings every run prints.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pipeline/core/file_report.h"
#include "pipeline/core/quality_names.h"
#include "pipeline/core/setting_spelling.h"

namespace pelorin::pipeline {

// At reference, a file warns when more than this share of its judged
// blocks decode badly (below kPoorBlockSnrDb).
inline constexpr double kPoorBlockShare = 0.01;

// The warnings for a file encoded as the report says, each a sentence that
// points to the settings that help in the door's spelling.
std::vector<std::string> EncodeWarnings(const FileReport& report, const SettingSpelling& spell);

// "FILE: 220 blocks, 0.769 s at 8000 Hz, 9 samples of padding, SNR 24.31 dB, peak error 812"
std::string StatsLine(const FileReport& report);

// One record with plainly named fields; a failed file has only source,
// frames, ok and error. An SNR that is infinite (exact) is null.
nlohmann::ordered_json ReportJson(const FileReport& report);

// The XXH3-64 of a record as a manifest holds it, but for the frame file's
// name (a manifest beside it names it alone, a batch's by its path), a
// manifest's header and the hash itself: a build record carries it so that a record edited by hand
// is not taken for the one its frames were made with.
std::uint64_t RecordHash(nlohmann::ordered_json record);

}  // namespace pelorin::pipeline
