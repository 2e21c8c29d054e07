/*
 * Formats a frame summary, together with a manifest when one is given, as lines of text or as an
 * ordered JSON object that JsonText then serialises. The functions only read their arguments and
 * return a value, so printing is left to the caller. A summary may hold fewer listed items than
 * its counts say, and the text report takes its totals from the counts. FirstProblem words a bad
 * frame through the same helper as the text report, so both describe it alike.
 */
#include "info_report.h"

#include <cstdio>
#include <sstream>

#include "pipeline/core/bad_frame_text.h"
#include "pipeline/core/frame_file.h"
#include "pipeline/core/recorded_name.h"

namespace pelorin::tool {
namespace {

// The text report lists fewer positions than the summary keeps.
constexpr std::size_t kListedInText = 10;

// A byte needs two hex digits at most, so the text with its terminator takes 5 of the 8
// characters: 10 gives 0x0A.
std::string Hex(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The first items of a list of count, and how many more there are.
template <typename Item, typename Describe>
std::string ListOf(const std::vector<Item>& items, std::uint64_t count, Describe describe) {
    // The count decides, not the list, which may hold only the first items.
    if (count == 0) return "none";
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < kListedInText; ++i) {
        if (i > 0) text += ", ";
        text += describe(items[i]);
    }
    // With a count of 25 and 20 items kept, ten are listed and "and 15 more" follows; with 3 kept,
    // it is "and 22 more". The comparison below also keeps the unsigned subtraction from wrapping.
    const std::uint64_t shown = std::min<std::uint64_t>(items.size(), kListedInText);
    if (count > shown) text += " and " + std::to_string(count - shown) + " more";
    return text;
}

// Each used index with its count, unused ones left out: {0, 4, 0, 2, 0} gives "1: 4  3: 2".
template <std::size_t N>
std::string UseOf(const std::array<std::uint64_t, N>& use) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (use[i] == 0) continue;
        if (!text.empty()) text += "  ";
        text += std::to_string(i) + ": " + std::to_string(use[i]);
    }
    return text.empty() ? "none" : text;
}

std::string Count(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The cast keeps the fraction that integer division would drop: 66150 samples at 44100 Hz give
// 1.500 s. The rate must not be 0.
std::string Duration(std::uint64_t samples, int rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s at %d Hz", static_cast<double>(samples) / rate, rate);
    return text;
}

// The decoded samples past the sound's true length; the manifest was
// checked against the file before the report is made.
std::uint64_t PaddingOf(const pipeline::FrameSummary& summary, const pipeline::ManifestEntry& manifest) {
    // The samples are unsigned, so a shorter decoded length has to give 0 here rather than wrap to
    // a huge number.
    return summary.Samples() >= manifest.samples ? summary.Samples() - manifest.samples : 0;
}

std::string FramePosition(std::uint64_t frame) { return "frame " + std::to_string(frame); }

std::string BadFrameLine(const pipeline::BadFrame& bad) {
    return FramePosition(bad.frame) + ": " + pipeline::BadFrameText(bad.status, bad.header);
}

// Empty when both counts are zero, which is why the caller prints its line only after checking
// BadFrameCount.
std::string DamageCounts(const pipeline::FrameSummary& summary) {
    std::string text;
    const auto add = [&](std::uint64_t count, PelorinDecodeStatus status) {
        if (count == 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + PelorinDecodeStatusText(status);
    };
    add(summary.badPredictorFrames, PELORIN_DECODE_BAD_PREDICTOR);
    add(summary.badShiftFrames, PELORIN_DECODE_BAD_SHIFT);
    return text;
}

}  // namespace

// Labels are padded to 13 columns so that the values line up. The lines from file to flags are
// always present; damage, a cut-short end and the manifest add lines only when they apply. Without
// a rate the durations are left out.
std::string TextReport(const pipeline::FrameSummary& summary, const std::string& path, std::optional<int> rate,
                       const std::optional<pipeline::ManifestEntry>& manifest) {
    std::ostringstream out;
    out << "file:        " << pipeline::PrintableText(path) << " (" << summary.bytes << " bytes)\n";
    out << "frames:      " << summary.frames << ": " << Count(summary.blockFrames, "block frame") << ", "
        << Count(summary.endFrameCount, "end frame");
    if (summary.BadFrameCount() != 0) out << ", " << Count(summary.BadFrameCount(), "bad frame");
    out << "\n";
    out << "samples:     " << summary.Samples();
    if (rate) out << " (" << Duration(summary.Samples(), *rate) << ")";
    out << "\n";
    out << "predictors:  " << UseOf(summary.predictorUse) << "\n";
    out << "shifts:      " << UseOf(summary.shiftUse) << "\n";
    out << "end frames:  " << ListOf(summary.endFrames, summary.endFrameCount, FramePosition) << "\n";
    out << "flags:       " << ListOf(summary.flaggedFrames, summary.flaggedFrameCount, [](const pipeline::FlaggedFrame& f) {
        return FramePosition(f.frame) + ": " + Hex(f.flags);
    }) << "\n";
    if (summary.BadFrameCount() != 0) {
        out << "damage:      " << DamageCounts(summary) << "\n";
        out << "bad frames:  " << ListOf(summary.badFrames, summary.BadFrameCount(), BadFrameLine) << "\n";
    }
    if (summary.trailingBytes != 0) out << "cut short:   " << summary.trailingBytes << " bytes after the last frame\n";
    if (manifest) {
        // What a manifest holds reaches the terminal only as text.
        out << "manifest:    " << pipeline::PrintableText(manifest->manifestPath) << "\n";
        out << "source:      " << pipeline::PrintableText(manifest->source);
        // A channel of 0 or less is not shown here, while the JSON report carries the number as it
        // is.
        if (manifest->channel > 0) out << " (channel " << manifest->channel << ")";
        out << "\n";
        out << "sound:       " << manifest->samples << " samples";
        if (rate) out << " (" << Duration(manifest->samples, *rate) << ")";
        out << ", " << PaddingOf(summary, *manifest) << " of padding\n";
        out << "encoded:     quality " << pipeline::PrintableText(manifest->quality) << ", mode " << manifest->mode << "\n";
    }
    return out.str();
}

// Strings go in as they are, without PrintableText, since serialising escapes control characters.
nlohmann::ordered_json JsonReportOf(const pipeline::FrameSummary& summary, const std::string& path, std::optional<int> rate,
                                    const std::optional<pipeline::ManifestEntry>& manifest) {
    nlohmann::ordered_json report = {{"file", path}};
    // Merged after "file", so that key stays first in the ordered object.
    report.update(pipeline::SummaryJson(summary, rate));
    if (manifest) {
        // The duration starts as null so that the key exists, in the same place, whether or not a
        // rate is known.
        report["manifest"] = {{"file", manifest->manifestPath},
                              {"source", manifest->source},
                              {"channel", manifest->channel},
                              {"samples", manifest->samples},
                              {"padding_samples", PaddingOf(summary, *manifest)},
                              {"duration_seconds", nullptr},
                              {"quality", manifest->quality},
                              {"mode", manifest->mode}};
        if (rate) report["manifest"]["duration_seconds"] = static_cast<double>(manifest->samples) / *rate;
    }
    return report;
}

std::string JsonText(const nlohmann::ordered_json& json) {
    // Replacement, not an exception, for a file name that is not UTF-8.
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// A bad frame is reported ahead of a cut-short end, and an empty string means that neither was
// found.
std::string FirstProblem(const pipeline::FrameSummary& summary) {
    if (!summary.badFrames.empty()) return BadFrameLine(summary.badFrames.front());
    if (summary.trailingBytes != 0) return pipeline::CutShortProblem(summary.frames, summary.trailingBytes);
    return "";
}

}  // namespace pelorin::tool
