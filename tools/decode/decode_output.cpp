/*
 * Settles where decoded sound goes and in which format, and refuses commands that cannot be
 * carried out. The functions share no state; an empty output or type and a rate of 0 each mean the
 * option was not given. CheckFormatNamed needs only the command, while CheckNotTheInput needs an
 * output name already settled.
 */
#include "decode_output.h"

#include "output/output_names.h"
#include "pipeline/atomic_output.h"
#include "pipeline/paths.h"
#include "pipeline/sound_file.h"
#include "pipeline/sound_writer.h"
#include "pipeline/tool_error.h"
#include "pipeline/writable_rate.h"

namespace pelorin::tool {
namespace {

constexpr const char* kDefaultType = "wav";

}  // namespace

std::string DecodeOutputFor(const DecodeCommand& command, const std::string& input) {
    if (!command.output.empty()) return command.output;
    // Reached only without -o, so standard input gets no made-up name.
    if (input == kStandardStream) return "";
    return DecodedNameFor(input, command.type.empty() ? kDefaultType : command.type, command.outputDir);
}

std::string FormatNameFor(const DecodeCommand& command, const std::string& output) {
    return command.type.empty() ? output : command.type;
}

void CheckFormatNamed(const DecodeCommand& command) {
    if (command.output == kStandardStream && command.type.empty()) {
        throw UsageError(
            "decoding to standard output (-o -) needs the format named with --type, for example --type wav");
    }
    // Any rate will do to know the name; a rate from a manifest is checked
    // per file, one from the command line here.
    constexpr int kAnyRate = 8000;
    // --type wins, then -o, then the default type that DecodeOutputFor also falls back on.
    const std::string named = command.type.empty() ? (command.output.empty() ? kDefaultType : command.output)
                                                   : command.type;
    const int format = OutputFormatFor(named, command.rate != 0 ? command.rate : kAnyRate);
    if (command.rate != 0) CheckWritableRate(format, command.rate);
}

void CheckNotTheInput(const std::string& input, const std::string& output) {
    // Reading and writing "-" use two different streams, so equal names are no clash there.
    const bool bothStandard = output == kStandardStream && input == kStandardStream;
    if (!bothStandard && (output == input || IsSameFile(output, input))) {
        throw FileError(input, "the output " + output + " is the input file");
    }
}

}  // namespace pelorin::tool
