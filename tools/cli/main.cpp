// pelorin encode | decode | info. Exit status: 0 success, 1 a file failed,
// 2 bad usage.
#include <cstdio>
#include <new>
#include <type_traits>
#include <variant>

#include "pipeline/core/atomic_output.h"
#include "command_line.h"
#include "commands.h"
#include "output/standard_output.h"

int main(int argc, char** argv) try {
    using namespace pelorin::tool;
    ReserveStandardStreams();
    pelorin::pipeline::InstallOutputCleanup();
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    if (parsed.exitStatus >= 0) return CloseStandardOutput(parsed.exitStatus);
    return CloseStandardOutput(std::visit(
        [](const auto& command) {
            using Kind = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<Kind, EncodeCommand>) return RunEncode(command);
            else if constexpr (std::is_same_v<Kind, DecodeCommand>) return RunDecode(command);
            else return RunInfo(command);
        },
        parsed.command));
} catch (const std::bad_alloc&) {
    // Each command names the file it ran out of memory on where it can.
    std::fputs("pelorin: out of memory\n", stderr);
    return 1;
} catch (...) {
    // Each command reports its own failures; this is the last guard, so
    // that nothing ends the process with an uncaught exception.
    std::fputs("pelorin: failed for a reason the command cannot name\n", stderr);
    return 1;
}
