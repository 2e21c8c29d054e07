// The encode settings, one definition each: every door that takes a setting
// (the command line, a batch file, the --update record, the manual page,
// the shell completions, the page's fields, Python's parameters) reads its
// name, its range and its words from here, so that no two doors can accept
// different values or refuse one for different reasons. A new setting is an
// entry in encode_settings.cpp and the code that uses its value (for the
// command, a use in tools/cli/setting_uses.cpp).
//
// The table holds values and words only: the standard library, no parsing
// library, so that the command, the Python module and the WebAssembly glue
// all compile it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::settings {

// What follows the option on the command line.
enum class ValueKind {
    kFlag,     // nothing
    kWhole,    // decimal digits, within [lowest, highest]
    kDecimal,  // a decimal number with a sign and a fraction, within [lowest, highest]
    kName,     // one of the names of valueName, "a|b|c", in any case
    kText,     // anything, read by the setting's own code (FILE, BLOCK:KIND, ...)
};

// How a batch file's entry gives the setting under its key.
enum class BatchForm {
    kNone,         // not in a batch file: it is about the run, not a sound
    kValue,        // the value as JSON: a string, or a number for a number setting
    kFlag,         // true gives the option, false leaves it out
    kOptionalValue,  // as kFlag, or a string: the option's =VALUE (split_channels: "several")
    kNegatedFlag,  // false gives the option (end_frame: false is --no-end-frame)
    kList,         // a list of strings, each an option of its own
    kPair,         // a list of two whole numbers, the option's "A,B"
    kAlternative,  // a second value of another setting's key ("channel": "downmix")
};

struct Setting {
    std::string_view name{};       // the long option without its dashes: "rate"
    char shortName = 0;              // -j, or 0 for none
    ValueKind kind = ValueKind::kFlag;
    std::string_view valueName{};  // what --help shows after it: "HZ", "1-4", "reference|high|max"
    bool many = false;             // given more than once, or with commas between values (--kind)
    std::string_view excludes{};   // the options it cannot go with, by name, separated by commas
    double lowest = 0;               // kWhole and kDecimal: the range, both ends accepted
    double highest = 0;
    // What a value is, for messages: "a sample rate in Hz" + " from 3000 to 768000".
    std::string_view accepts{};
    std::string_view help{};    // the --help text, one paragraph
    std::string_view manual{};  // the manual page's paragraphs (scdoc), "\n\n" between them
    // The key of a batch file's sound entry: the option's name with "_" for
    // "-" (a batch file may write either); empty when not in a batch.
    std::string_view batchKey{};
    BatchForm batchForm = BatchForm::kNone;
    std::string_view batchValue{};  // kAlternative: the JSON value that means this option ("downmix", false)
    // Changes a file's frames or its manifest: compared by --update and
    // recorded in the manifest's build record, under recordKey.
    bool shapesFrames = false;
    std::string_view recordKey{};
    // Shapes only a repeated section: a file that has none (no --repeat, no
    // loop of its own) records no value for it, so that --update does not
    // count a change of it as a change of that file.
    bool sectionOnly = false;
    std::string_view python{};  // the Python parameter, or empty
    std::string_view page{};    // the id of the page's field, or empty
};

// Every encode option, in the order of the manual page and of --help.
std::span<const Setting> EncodeSettings();

// The entry of the long option name ("rate"); a logic error when there is none.
const Setting& SettingNamed(std::string_view name);

// The range of a number setting as text: "from 3000 to 768000" ("-96 to +48"
// for a signed one).
std::string RangeText(const Setting& setting);

// What a number setting accepts, in the words every door's message gives:
// "a sample rate in Hz from 3000 to 768000".
std::string Accepted(const Setting& setting);

// Why text is no value of the setting, in words that each door puts after
// its own spelling ("--rate 200", "rate=200", the page's field): "is out of
// range; give a sample rate in Hz from 3000 to 768000". None when it is one.
// kWhole and kDecimal only: the other kinds are read by their own code.
std::optional<std::string> ValueProblem(const Setting& setting, const std::string& text);

// The value of a number setting that ValueProblem accepts.
double NumberValue(const Setting& setting, const std::string& text);

// The setting's --help text and manual paragraphs with its range written in.
std::string HelpText(const Setting& setting);
std::string ManualText(const Setting& setting);

// The manual page's section of encode options: each option's line
// ("*--rate* _HZ_") and its paragraphs, as docs/pelorin.1.scd holds them.
std::string ManualSection();

// The batch file's keys of a sound, beside "source" and "output", in the
// table's order: "quality", "mode", ...
std::vector<std::string_view> BatchKeys();

}  // namespace pelorin::settings
