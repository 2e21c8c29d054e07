// Standard output as the command's reports use it (--json, --stats, info):
// each write flushed at once and its first failure kept, so that a full disk,
// a closed stream or a file size limit under a redirection reaches the exit
// status, as the close_stdout of GNU tools makes it, instead of a run that
// says nothing and exits 0 with its records lost.
#pragma once

#include <string_view>

namespace pelorin::tool {

// Call first thing: a standard stream the caller closed (`>&-`) gets
// /dev/null in its place, so that no output file opened later takes its
// number and receives the reports; standard output's is opened read-only,
// so that writing to it still fails, as it would have, and standard input's
// write-only, so that reading it fails.
void ReserveStandardStreams();

// Writes text to standard output and flushes it; a failure is kept for
// CloseStandardOutput.
void WriteStandardOutput(std::string_view text);

// Flushes and closes standard output at the end of a command. When any write
// to it failed, one line on standard error names the system's reason, and
// the status becomes 1 unless it already says worse.
int CloseStandardOutput(int status);

}  // namespace pelorin::tool
