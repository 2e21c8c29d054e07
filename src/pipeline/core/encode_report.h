// What `encode` tells about each file: the --stats line, the --json record
// (also the manifest's record), and the warnings every run prints.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pipeline/core/file_report.h"
#include "pipeline/core/quality_names.h"

namespace pelorin::pipeline {

// At reference, a file warns when more than this share of its judged
// blocks decode badly (below kPoorBlockSnrDb).
inline constexpr double kPoorBlockShare = 0.01;

// The warnings for a file encoded as the report says, each a sentence.
std::vector<std::string> EncodeWarnings(const FileReport& report);

// "FILE: 220 blocks, 0.769 s at 8000 Hz, 9 samples of padding, SNR 24.31 dB, peak error 812"
std::string StatsLine(const FileReport& report);

// One record with plainly named fields; a failed file has only source,
// frames, ok and error. An SNR that is infinite (exact) is null.
nlohmann::ordered_json ReportJson(const FileReport& report);

}  // namespace pelorin::pipeline
