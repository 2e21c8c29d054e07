// The report of a file with a repeated section, which only a repeat gives:
// the seam shows in the --stats line and in the record the manifest keeps.
#include <gtest/gtest.h>

#include <limits>

#include "pipeline/core/encode_report.h"
#include "pipeline/core/manifest.h"

namespace pelorin::pipeline {
namespace {

FileReport RepeatedReport() {
    FileReport report;
    report.input = "loop.wav";
    report.output = "out/loop.frames";
    report.rate = 22050;
    report.samples = 2800;
    report.blocks = 100;
    report.quality = "high";
    report.snrDb = 28.123;
    report.peakError = 300;
    report.repeat = RepeatSection{10, 90, 1, 2};
    report.seam = SeamMeasure{28.0, 27.1, 4};
    return report;
}

TEST(FileReport, TheSeamShowsWhereverTheReportGoes) {
    const FileReport report = RepeatedReport();
    EXPECT_EQ(StatsLine(report),
              "loop.wav: 100 blocks, 0.127 s at 22050 Hz, 0 samples of padding, SNR 28.12 dB, peak error 300, "
              "seam SNR 27.10 dB (first pass 28.00 dB)");
    const nlohmann::ordered_json record = ReportJson(report);
    EXPECT_EQ(record["repeat"], nlohmann::ordered_json::parse(
                                    R"({"first_block": 10, "end_block": 90, "first_kind": 1, "last_kind": 2})"));
    EXPECT_EQ(record["seam"]["seam_snr_db"], 27.1);
    // Decibels are kept to 0.01 dB, in the record as in the line.
    EXPECT_EQ(record["snr_db"], 28.12);
    EXPECT_EQ(record["seam"]["blocks"], 4);
    // The manifest beside the frames keeps the section, under the frame file's own name.
    const nlohmann::json manifest = nlohmann::json::parse(ManifestText(report));
    EXPECT_EQ(manifest["frames"], "loop.frames");
    EXPECT_EQ(manifest["repeat"]["end_block"], 90);
}

TEST(FileReport, AnExactSeamIsNullInJsonAndExactInText) {
    FileReport report = RepeatedReport();
    report.seam->seamSnrDb = std::numeric_limits<double>::infinity();
    EXPECT_NE(StatsLine(report).find("seam SNR exact"), std::string::npos);
    EXPECT_TRUE(ReportJson(report)["seam"]["seam_snr_db"].is_null());
    // A report without a section says nothing of one.
    report.repeat.reset();
    report.seam.reset();
    EXPECT_EQ(StatsLine(report).find("seam"), std::string::npos);
    EXPECT_FALSE(ReportJson(report).contains("repeat"));
}

// The warnings name settings with values; each door spells them (here as
// <setting value>), and a door without a gain is pointed to none.
std::string Spelled(const std::string& setting, const std::string& value) { return "<" + setting + " " + value + ">"; }
std::string SpelledWithoutGain(const std::string& setting, const std::string& value) {
    return setting == "gain" ? "" : Spelled(setting, value);
}

TEST(FileReport, OnlyReferenceIsToldToTryHigh) {
    // 40 of 100 judged blocks decode badly: well past the 1% that warns.
    struct Case {
        const char* quality;
        double gainDb;
        SettingSpelling spell;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {"reference", 0, Spelled,
         "40 of 100 blocks decode below 15 dB SNR at reference; use <quality high>, or lower the "
         "level a few dB with <gain -3>"},
        {"reference", 6, Spelled,
         "40 of 100 blocks decode below 15 dB SNR at reference; use <quality high>, or lower the "
         "level a few dB with <gain 3>"},
        {"reference", -95, Spelled, "40 of 100 blocks decode below 15 dB SNR at reference; use <quality high>"},
        {"reference", 0, SpelledWithoutGain,
         "40 of 100 blocks decode below 15 dB SNR at reference; use <quality high>"},
        {"high", 0, Spelled, ""},
        {"max", 0, Spelled, ""},
    };
    for (const Case& c : cases) {
        FileReport report;
        report.quality = c.quality;
        report.gainDb = c.gainDb;
        report.judgedBlocks = 100;
        report.poorBlocks = 40;
        const std::vector<std::string> warnings = EncodeWarnings(report, c.spell);
        EXPECT_EQ(warnings.empty() ? "" : warnings.front(), c.warning) << c.quality << " " << c.gainDb;
    }
}

TEST(FileReport, ClippingIsToldWithTheGainInTheDoorsSpelling) {
    FileReport report;
    report.quality = "high";
    report.gainDb = 6;
    report.clippedSamples = 12;
    EXPECT_EQ(EncodeWarnings(report, Spelled),
              std::vector<std::string>{"<gain 6.00> clipped 12 samples; give a lower gain"});
}

}  // namespace
}  // namespace pelorin::pipeline
