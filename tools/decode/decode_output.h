// What decode writes for each frame file: the output's name (beside the
// input, or in --out-dir, like encode names its frame files), and the
// format and rate checks made before any file is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/input_file.h"

namespace pelorin::tool {

// NAME.decoded.wav (or NAME.decoded.TYPE with --type) for NAME.frames,
// never the NAME.wav it was likely encoded from; "" for standard input,
// which has no name to give.
// Below --out-dir, a file found in a tree keeps its folders (relative).
std::string DecodeOutputFor(const DecodeCommand& command, const InputFile& input);

// The name or type that picks the output's format.
std::string FormatNameFor(const DecodeCommand& command, const std::string& output);

// A UsageError when the command names no format it can write.
void CheckFormatNamed(const DecodeCommand& command);

// A FileError when the output would replace the input.
void CheckNotTheInput(const std::string& input, const std::string& output);

// A FileError when the output would replace the manifest read for the input
// (beside it, or the batch manifest): a link to it, or its own name.
void CheckNotItsManifest(const DecodeCommand& command, const std::string& input, const std::string& output,
                         bool fromBatch);

}  // namespace pelorin::tool
