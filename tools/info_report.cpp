/*
 * Runs a frame file through the decoder, gathers what it finds in a FrameSummary, and renders that
 * as text or JSON. Summarise has to come first and reads the reader to its end; the reports and
 * FirstProblem then only look at the summary, so their order does not matter. Both reports derive
 * the duration from the sample count and the optional rate.
 */
#include "info_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

namespace pelorin::tool {
namespace {

// Long lists are cut in the text report; the JSON report has them all.
constexpr std::size_t kListedInText = 10;

std::string Hex(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Thirteen items give the first ten and then " and 3 more"; describe supplies the wording of each
// item.
template <typename Item, typename Describe>
std::string ListOf(const std::vector<Item>& items, Describe describe) {
    if (items.empty()) return "none";
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < kListedInText; ++i) {
        if (i > 0) text += ", ";
        text += describe(items[i]);
    }
    if (items.size() > kListedInText) text += " and " + std::to_string(items.size() - kListedInText) + " more";
    return text;
}

// Pairs of index and count for the indexes that occur: {4, 0, 1} gives "0: 4  2: 1".
template <std::size_t N>
std::string UseOf(const std::array<std::size_t, N>& use) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (use[i] == 0) continue;
        if (!text.empty()) text += "  ";
        text += std::to_string(i) + ": " + std::to_string(use[i]);
    }
    return text.empty() ? "none" : text;
}

std::string Count(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// rate is a divisor, so it must not be 0. 12000 samples at 48000 give "0.250 s at 48000 Hz".
std::string Duration(std::size_t samples, int rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s at %d Hz", static_cast<double>(samples) / rate, rate);
    return text;
}

}  // namespace

FrameSummary Summarise(FrameReader& file) {
    FrameSummary summary;
    // The decoder, not a second reading of the format, says which frames
    // are block frames, end frames or bad.
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::int16_t samples[PELORIN_BLOCK_SAMPLES];
    for (std::span<const std::uint8_t> chunk = file.Next(); !chunk.empty(); chunk = file.Next()) {
        // Each step takes a whole frame, so a chunk must hold a multiple of the frame size;
        // otherwise the last decode would read past its end.
        for (std::size_t offset = 0; offset < chunk.size(); offset += PELORIN_FRAME_BYTES) {
            // Positions count through the file, not the chunk: with FirstFrame at 100 and 16-byte
            // frames, offset 32 is frame 102.
            const std::size_t i = file.FirstFrame() + offset / PELORIN_FRAME_BYTES;
            const std::uint8_t* frame = chunk.data() + offset;
            const PelorinDecodeStatus status = PelorinDecodeFrame(&decoder, frame, samples, nullptr);
            const FrameHeader header = HeaderOf(frame);
            if (status == PELORIN_DECODE_END) {
                summary.endFrames.push_back(i);
                // An end frame closes a stream and another may follow in the same file, so the
                // next frame must not be decoded with this stream's state.
                PelorinDecoderReset(&decoder);
            } else if (status == PELORIN_DECODE_SAMPLES) {
                ++summary.blockFrames;
                // A header nibble can be as high as 15, beyond the 5 and 13 counters here.
                // Counting only frames the decoder accepted keeps both indexes in range.
                ++summary.predictorUse[static_cast<std::size_t>(header.predictor)];
                ++summary.shiftUse[static_cast<std::size_t>(header.shift)];
                if (header.flags != 0) summary.flaggedFrames.push_back({i, header.flags});
            } else {
                // The problem is stored as finished text, so the frame's bytes are not needed
                // later. The decoder is not reset here, unlike after an end frame.
                summary.badFrames.push_back({i, BadFrameProblem(status, frame)});
            }
        }
    }
    summary.bytes = file.Bytes();
    // Taken only after the loop, when the position past the last whole frame serves as the count
    // of frames.
    summary.frames = file.FirstFrame();
    summary.trailingBytes = file.TrailingBytes();
    return summary;
}

std::string TextReport(const FrameSummary& summary, const std::string& path, std::optional<int> rate) {
    std::ostringstream out;
    out << "file:        " << path << " (" << summary.bytes << " bytes)\n";
    out << "frames:      " << summary.frames << ": " << Count(summary.blockFrames, "block frame") << ", "
        << Count(summary.endFrames.size(), "end frame");
    if (!summary.badFrames.empty()) out << ", " << Count(summary.badFrames.size(), "bad frame");
    out << "\n";
    out << "samples:     " << summary.Samples();
    if (rate) out << " (" << Duration(summary.Samples(), *rate) << ")";
    out << "\n";
    out << "predictors:  " << UseOf(summary.predictorUse) << "\n";
    out << "shifts:      " << UseOf(summary.shiftUse) << "\n";
    out << "end frames:  " << ListOf(summary.endFrames, [](std::size_t i) { return "frame " + std::to_string(i); })
        << "\n";
    out << "flags:       " << ListOf(summary.flaggedFrames, [](const FlaggedFrame& f) {
        return "frame " + std::to_string(f.frame) + ": " + Hex(f.flags);
    }) << "\n";
    if (!summary.badFrames.empty()) {
        out << "bad frames:  " << ListOf(summary.badFrames, [](const BadFrame& f) {
            return "frame " + std::to_string(f.frame) + ": " + f.problem;
        }) << "\n";
    }
    if (summary.trailingBytes != 0) out << "cut short:   " << summary.trailingBytes << " bytes after the last frame\n";
    return out.str();
}

std::string JsonReport(const FrameSummary& summary, const std::string& path, std::optional<int> rate) {
    nlohmann::ordered_json report;
    report["file"] = path;
    report["bytes"] = summary.bytes;
    report["frames"] = summary.frames;
    report["block_frames"] = summary.blockFrames;
    report["samples"] = summary.Samples();
    // Both arms are made JSON values because a conditional needs one common type; with no rate the
    // key stays and holds null.
    report["rate"] = rate ? nlohmann::ordered_json(*rate) : nlohmann::ordered_json(nullptr);
    report["duration_seconds"] =
        rate ? nlohmann::ordered_json(static_cast<double>(summary.Samples()) / *rate) : nlohmann::ordered_json(nullptr);
    report["predictors"] = summary.predictorUse;
    report["shifts"] = summary.shiftUse;
    report["end_frames"] = summary.endFrames;
    // Set before the loop so that a file with no flagged frames still has the key, with an empty
    // list.
    report["flags"] = nlohmann::ordered_json::array();
    for (const FlaggedFrame& f : summary.flaggedFrames) report["flags"].push_back({{"frame", f.frame}, {"flags", f.flags}});
    report["bad_frames"] = nlohmann::ordered_json::array();
    for (const BadFrame& f : summary.badFrames) report["bad_frames"].push_back({{"frame", f.frame}, {"problem", f.problem}});
    report["trailing_bytes"] = summary.trailingBytes;
    report["valid"] = summary.Valid();
    // Replacement, not an exception, for a file name that is not UTF-8.
    return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// A bad frame is told before a cut-short end; "" means the summary is valid.
std::string FirstProblem(const FrameSummary& summary) {
    if (!summary.badFrames.empty()) {
        return "frame " + std::to_string(summary.badFrames.front().frame) + ": " + summary.badFrames.front().problem;
    }
    if (summary.trailingBytes != 0) return CutShortProblem(summary.frames, summary.trailingBytes);
    return "";
}

}  // namespace pelorin::tool
