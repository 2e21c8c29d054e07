// `pelorin decode`: a frame file back to a sound file, a chunk at a time.
#include <cstdio>

#include "atomic_output.h"
#include "commands.h"
#include "decode_streams.h"
#include "progress.h"
#include "sound_file.h"
#include "sound_writer.h"
#include "tool_error.h"
#include "writable_rate.h"

namespace pelorin::tool {
namespace {

// Makes every check that needs only the command before opening the reader, and creates the output
// last. Errors are thrown from here and turned into messages and exit statuses by RunDecode.
void Decode(const DecodeCommand& command) {
    // An unknown format is bad usage, found before any file is touched.
    if (command.output == kStandardStream && command.type.empty()) {
        throw UsageError(
            "decoding to standard output (-o -) needs the format named with --type, for example --type wav");
    }
    const int format = OutputFormatFor(command.type.empty() ? command.output : command.type, command.rate);
    CheckWritableRate(format, command.rate);
    const bool bothStandard = command.output == kStandardStream && command.input == kStandardStream;
    if (!bothStandard && (command.output == command.input || IsSameFile(command.output, command.input))) {
        throw FileError(command.input, "the output " + command.output + " is the input file");
    }
    FrameReader frames(command.input);
    std::optional<std::uint64_t> maxSamples;
    // An upper bound, since end frames are counted but give no samples: three frames, one of them
    // an end frame, allow three blocks and fill two. It stays empty when the count is unknown.
    if (const auto frameCount = frames.FrameCountIfKnown()) maxSamples = *frameCount * PELORIN_BLOCK_SAMPLES;
    const ContainerChoice container = ContainerFor(format, maxSamples, command.output);
    AtomicOutput output(command.output);
    SoundWriter writer(output, command.output, command.rate, container);
    // A bad frame can throw after earlier chunks were written, so Commit waits until the whole
    // input has decoded.
    DecodeStreams(frames, [&](std::span<const std::int16_t> samples) { writer.Write(samples); });
    writer.Close();
    output.Commit();
}

}  // namespace

// Returns 0 on success, 2 for bad usage and 1 for any other failure; no exception leaves it.
int RunDecode(const DecodeCommand& command) {
    try {
        Decode(command);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pelorin: %s\n", error.what());
        return 2;
    } catch (const FileError& error) {
        // Uses the error's own path, which need not be the input; the handlers below have only the
        // input to name.
        PrintError(error.path(), error.what());
        return 1;
    } catch (const std::exception& error) {
        PrintError(command.input, error.what());
        return 1;
    } catch (...) {
        PrintError(command.input, "failed for a reason the command cannot name");
        return 1;
    }
    return 0;
}

}  // namespace pelorin::tool
