#include "decode_output.h"

#include "pipeline/atomic_output.h"
#include "pipeline/sound_file.h"
#include "pipeline/sound_writer.h"
#include "pipeline/tool_error.h"
#include "pipeline/writable_rate.h"

namespace pelorin::tool {
namespace {

constexpr const char* kFramesExtension = ".frames";
constexpr const char* kDefaultType = "wav";
// Between the name and the extension: NAME.wav beside NAME.frames is
// usually the sound NAME.frames was encoded from.
constexpr const char* kDecodedMark = ".decoded.";

// The input's file name without .frames (or whatever extension it has).
std::string StemOf(const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const std::string extension = kFramesExtension;
    if (name.size() > extension.size() && name.ends_with(extension)) return name.substr(0, name.size() - extension.size());
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::string DecodeOutputFor(const DecodeCommand& command, const std::string& input) {
    if (!command.output.empty()) return command.output;
    if (input == kStandardStream) return "";
    const std::string name = StemOf(input) + kDecodedMark + (command.type.empty() ? kDefaultType : command.type);
    if (!command.outputDir.empty()) return command.outputDir + "/" + name;
    const std::size_t slash = input.find_last_of('/');
    return (slash == std::string::npos ? "" : input.substr(0, slash + 1)) + name;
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
    const std::string named = command.type.empty() ? (command.output.empty() ? kDefaultType : command.output)
                                                   : command.type;
    const int format = OutputFormatFor(named, command.rate != 0 ? command.rate : kAnyRate);
    if (command.rate != 0) CheckWritableRate(format, command.rate);
}

void CheckNotTheInput(const std::string& input, const std::string& output) {
    const bool bothStandard = output == kStandardStream && input == kStandardStream;
    if (!bothStandard && (output == input || IsSameFile(output, input))) {
        throw FileError(input, "the output " + output + " is the input file");
    }
}

}  // namespace pelorin::tool
