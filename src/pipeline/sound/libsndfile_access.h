// What the command's sound readers and writers share in their use of
// libsndfile.
#pragma once

#include <sndfile.h>

#include <mutex>
#include <string>

namespace pelorin::pipeline {

// libsndfile reports a failed open through one process-wide error slot, so
// opening and reading that slot must not overlap between worker threads.
std::mutex& LibsndfileOpenLock();

// libsndfile's error for file (or for the last failed open, when null) as
// a phrase for an error line: "unspecified internal error".
std::string LibraryProblem(SNDFILE* file);

}  // namespace pelorin::pipeline
