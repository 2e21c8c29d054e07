// The three subcommands. Each returns the exit status: 0 when every file
// succeeded, 1 when a file failed (reported on standard error).
#pragma once

#include "command_line.h"

namespace pelorin::tool {

int RunEncode(const EncodeCommand& command);
int RunDecode(const DecodeCommand& command);
int RunInfo(const InfoCommand& command);

}  // namespace pelorin::tool
