/*
 * Settles where a decode writes and in what format, and refuses an output that would replace
 * something being read. RunDecode calls CheckFormatNamed first, then takes each output's name from
 * DecodeOutputFor. The clash checks run per input, before the output is opened. The functions keep
 * no state and report a refusal by throwing.
 */
#include "decode_output.h"

#include "output/output_names.h"
#include "pipeline/core/atomic_output.h"
#include "pipeline/core/manifest.h"
#include "pipeline/core/paths.h"
#include "pipeline/sound/sound_file.h"
#include "pipeline/sound/sound_writer.h"
#include "cli/tool_error.h"
#include "pipeline/sound/writable_rate.h"

namespace pelorin::tool {
namespace {

// Shared by the naming and the early check, so the format checked is the one the names will get.
constexpr const char* kDefaultType = "wav";

}  // namespace

std::string DecodeOutputFor(const DecodeCommand& command, const InputFile& input) {
    if (!command.output.empty()) return command.output;
    if (input.path == pipeline::kStandardStream) return "";
    const std::string below = pipeline::DirectoryOf(input.relative);
    // With --out-dir out, a relative path a/b.frames goes to out/a, while a file at the top of the
    // tree stays in out. Without --out-dir the directory is empty and the relative path plays no
    // part.
    const std::string directory =
        command.outputDir.empty() || below.empty() || below == "." ? command.outputDir : command.outputDir + "/" + below;
    return DecodedNameFor(input.path, command.type.empty() ? kDefaultType : command.type, directory);
}

std::string FormatNameFor(const DecodeCommand& command, const std::string& output) {
    return command.type.empty() ? output : command.type;
}

void CheckFormatNamed(const DecodeCommand& command) {
    if (command.output == pipeline::kStandardStream && command.type.empty()) {
        throw UsageError(
            "decoding to standard output (-o -) needs the format named with --type, for example --type wav");
    }
    // Any rate will do to know the name; a rate from a manifest is checked
    // per file, one from the command line here.
    constexpr int kAnyRate = 8000;
    // The same precedence as the real outputs: --type, then the -o name, then the default.
    const std::string named = command.type.empty() ? (command.output.empty() ? kDefaultType : command.output)
                                                   : command.type;
    try {
        const int format = pipeline::OutputFormatFor(named, command.rate != 0 ? command.rate : kAnyRate);
        if (command.rate != 0) pipeline::CheckWritableRate(format, command.rate);
    } catch (const pipeline::SettingError& error) {
        // RunDecode catches only UsageError around this call, so a SettingError has to be
        // converted here to end as exit status 2.
        throw UsageErrorOf(error);
    }
}

void CheckNotTheInput(const std::string& input, const std::string& output) {
    // Standard input and standard output share the name - but are two streams, so a pipe through
    // both is no clash.
    const bool bothStandard = output == pipeline::kStandardStream && input == pipeline::kStandardStream;
    if (!bothStandard && (output == input || pipeline::IsSameFile(output, input))) {
        throw pipeline::FileError(input, "the output " + output + " is the input file");
    }
}

void CheckNotItsManifest(const DecodeCommand& command, const std::string& input, const std::string& output,
                         bool fromBatch) {
    if (command.noManifest || input == pipeline::kStandardStream || output == pipeline::kStandardStream) return;
    const std::string read = fromBatch ? command.manifest : pipeline::BesideManifestName(input);
    if (pipeline::IsSameFile(output, read)) {
        throw pipeline::FileError(input, "the output " + output + " is the manifest " + read + " it reads");
    }
}

}  // namespace pelorin::tool
