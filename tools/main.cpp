// pelorin encode | decode | info. Exit status: 0 success, 1 a file failed,
// 2 bad usage.
#include <type_traits>
#include <variant>

#include "atomic_output.h"
#include "command_line.h"
#include "commands.h"

// Sets up output cleanup before anything else, then parses the arguments. An exitStatus of 0 or
// more ends the run there; a negative one means there is a command to run, and that command's
// return value becomes the exit status.
int main(int argc, char** argv) {
    using namespace pelorin::tool;
    InstallOutputCleanup();
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    return std::visit(
        [](const auto& command) {
            using Kind = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<Kind, EncodeCommand>) return RunEncode(command);
            else if constexpr (std::is_same_v<Kind, DecodeCommand>) return RunDecode(command);
            else return RunInfo(command);
        },
        parsed.command);
}
