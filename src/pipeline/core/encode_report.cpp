/*
 * Turns a finished FileReport into warning sentences, a one-line summary and an ordered JSON
 * record, without changing the report. EncodeWarnings hands its sentences back to the caller,
 * while ReportJson copies what report.warnings already holds, so they have to be stored there
 * before the record is built. ReportJson ends by calling RecordHash on what it has built;
 * RecordHash drops the stored hash first, so running it again on the finished record gives the
 * same value.
 */
#include "pipeline/core/encode_report.h"

#include <cmath>
#include <cstdio>

#include "pipeline/core/content_hash.h"
#include "pipeline/core/encode_measure.h"
#include "pipeline/core/gain.h"
#include "pelorin.h"
#include "pipeline/core/recorded_name.h"

namespace pelorin::pipeline {
namespace {

// Rounds to a fixed number of places, so 24.306 with 2 places gives 24.31.
std::string Decimal(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

std::string Decibels(double value) {
    if (std::isinf(value)) return value > 0 ? "exact" : "-inf dB";
    return Decimal(value, 2) + " dB";
}

// JSON has no infinity: an exact stream's SNR is null.
nlohmann::ordered_json DecibelsJson(double value) {
    // Minus infinity and NaN become null too, since neither has a JSON number.
    if (!std::isfinite(value)) return nullptr;
    // Two places, as in the text line: 24.3149 becomes 2431.49, then 2431, then 24.31.
    return std::round(value * 100.0) / 100.0;
}

// A report whose rate was never filled in gives 0 instead of a division by zero; 6151 samples at
// 8000 Hz give 0.768875, printed as 0.769.
double Seconds(const FileReport& report) {
    return report.rate > 0 ? static_cast<double>(report.samples) / report.rate : 0.0;
}

}  // namespace

std::vector<std::string> EncodeWarnings(const FileReport& report, const SettingSpelling& spell) {
    std::vector<std::string> warnings;
    // The share must be exceeded, not just met: of 250 judged blocks the limit is 2.5, so 2 poor
    // ones pass and 3 warn.
    const bool manyPoor = report.judgedBlocks > 0 && static_cast<double>(report.poorBlocks) >
                                                         kPoorBlockShare * static_cast<double>(report.judgedBlocks);
    if (report.quality == "reference" && manyPoor) {
        // A few dB below the gain the file was given, not below none.
        const double lower = report.gainDb - 3;
        std::string remedy = "use " + spell("quality", "high");
        // A whole number is written without decimals: a gain of 0 gives -3, a gain of 1.5 gives
        // -1.50.
        const std::string lowerGain = spell("gain", Decimal(lower, lower == std::floor(lower) ? 0 : 2));
        // Lowering the gain is suggested only while the result is not below kLowestGainDb and
        // spell has a wording for it; otherwise the quality setting stands alone.
        if (lower >= kLowestGainDb && !lowerGain.empty()) remedy += ", or lower the level a few dB with " + lowerGain;
        warnings.push_back(std::to_string(report.poorBlocks) + " of " + std::to_string(report.judgedBlocks) +
                           " blocks decode below " + Decimal(kPoorBlockSnrDb, 0) + " dB SNR at reference; " + remedy);
    }
    if (report.clippedSamples > 0) {
        // Only a door with a gain clips.
        warnings.push_back(spell("gain", Decimal(report.gainDb, 2)) + " clipped " +
                           std::to_string(report.clippedSamples) + " samples; give a lower gain");
    }
    return warnings;
}

std::string StatsLine(const FileReport& report) {
    if (report.upToDate) return report.input + ": up to date, " + report.output;
    // A file split into its channels gives a line per channel.
    const std::string name = report.channel == 0 ? report.input
                                                 : report.input + " channel " + std::to_string(report.channel);
    std::string line = name + ": " + std::to_string(report.blocks) + " blocks, " +
                       Decimal(Seconds(report), 3) + " s at " + std::to_string(report.rate) + " Hz, " +
                       std::to_string(report.paddingSamples) + " samples of padding, SNR " + Decibels(report.snrDb) +
                       ", peak error " + std::to_string(report.peakError);
    if (report.seam) {
        line += ", seam SNR " + Decibels(report.seam->seamSnrDb) + " (first pass " +
                Decibels(report.seam->firstPassSnrDb) + ")";
    }
    return line;
}

nlohmann::ordered_json ReportJson(const FileReport& report) {
    nlohmann::ordered_json record = {{"source", RecordedName(report.input)}, {"frames", RecordedName(report.output)}};
    // An error is tested before anything else, so a failed file never shows the default zeros as
    // if they were results.
    if (!report.error.empty()) {
        record["ok"] = false;
        record["error"] = report.error;
        return record;
    }
    record["ok"] = true;
    if (report.upToDate) {
        record["up_to_date"] = true;
        record["frame_bytes"] = report.frameBytes;
        record["frames_xxh3_64"] = HashText(report.framesHash);
        return record;
    }
    record["rate"] = report.rate;
    record["channel"] = report.channel;
    record["samples"] = report.samples;
    record["padding_samples"] = report.paddingSamples;
    record["blocks"] = report.blocks;
    record["duration_seconds"] = Seconds(report);
    record["frame_bytes"] = report.frameBytes;
    record["frames_xxh3_64"] = HashText(report.framesHash);
    record["end_frame"] = report.endFrame;
    record["quality"] = report.quality;
    // Only where it is on, so that the records of every other file stay as they were.
    if (report.noiseShaping) record["noise_shaping"] = true;
    record["mode"] = report.mode;
    record["gain_db"] = report.gainDb;
    record["clipped_samples"] = report.clippedSamples;
    record["snr_db"] = DecibelsJson(report.snrDb);
    record["peak_error"] = report.peakError;
    record["judged_blocks"] = report.judgedBlocks;
    record["poor_blocks"] = report.poorBlocks;
    if (report.repeat) {
        record["repeat"] = {{"first_block", report.repeat->firstBlock},
                            {"end_block", report.repeat->endBlock},
                            {"first_kind", report.repeat->firstKind},
                            {"last_kind", report.repeat->lastKind}};
    }
    if (report.seam) {
        record["seam"] = {{"first_pass_snr_db", DecibelsJson(report.seam->firstPassSnrDb)},
                          {"seam_snr_db", DecibelsJson(report.seam->seamSnrDb)},
                          {"blocks", report.seam->blocks}};
    }
    if (report.build) {
        // settings is kept as JSON text and parsed here so that it nests as an object instead of a
        // quoted string; text that is not valid JSON makes parse throw.
        record["build"] = {{"frames_format", report.build->framesFormat},
                           {"source_bytes", report.build->sourceBytes},
                           {"source_modified_ns", report.build->sourceModifiedNs},
                           {"source_xxh3_64", HashText(report.build->sourceHash)},
                           {"settings", nlohmann::ordered_json::parse(report.build->settings)},
                           {"source_path", report.build->sourcePath}};
    }
    record["warnings"] = report.warnings;
    // This has to stay the last assignment: the hash covers the fields set before it, warnings
    // included, and a field added afterwards would make a later RecordHash of the record disagree.
    if (report.build) record["build"]["record_xxh3_64"] = HashText(RecordHash(record));
    return record;
}

std::uint64_t RecordHash(nlohmann::ordered_json record) {
    // The header's fields, when the record is a manifest of its own.
    record.erase("pelorin_manifest");
    record.erase("pelorin_version");
    record.erase("frames");
    if (const auto build = record.find("build"); build != record.end() && build->is_object()) {
        build->erase("record_xxh3_64");
    }
    // ordered_json writes keys in insertion order, so the same fields in another order hash
    // differently; moving a line in ReportJson changes the hash of new records.
    const std::string text = record.dump();
    ContentHash hash;
    hash.Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return hash.Digest();
}

}  // namespace pelorin::pipeline
