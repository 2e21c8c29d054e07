// `pelorin decode`: a frame file back to a sound file.
#include <cstdio>

#include "atomic_output.h"
#include "commands.h"
#include "decode_streams.h"
#include "progress.h"
#include "sound_file.h"
#include "tool_error.h"
#include "writable_rate.h"

namespace pelorin::tool {

int RunDecode(const DecodeCommand& command) {
    try {
        // An unknown extension is bad usage, found before any file is touched.
        const int format = OutputFormatFor(command.output, command.rate);
        CheckWritableRate(format, command.rate);
        if (command.output == command.input || IsSameFile(command.output, command.input)) {
            throw FileError(command.input, "the output " + command.output + " is the input file");
        }
        AtomicOutput output(command.output);
        const std::vector<std::int16_t> samples = DecodeStreams(ReadFrameFile(command.input), command.input);
        WriteSound(output.Descriptor(), command.output, samples, command.rate, format);
        output.Commit();
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pelorin: %s\n", error.what());
        return 2;
    } catch (const FileError& error) {
        PrintError(error.path(), error.what());
        return 1;
    }
    return 0;
}

}  // namespace pelorin::tool
