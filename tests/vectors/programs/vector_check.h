// Checks that this build reproduces every published vector.
#pragma once

#include <string>

#include "vector_files.h"

namespace pelorin::vectors {

// For every vector in DIR's manifest: the frames of the process-wide API
// given (the library's own, or a loaded module's), of a caller-owned encoder,
// and the decoder's samples must equal the files byte for byte. Prints one
// line per vector and per fault, then "N passed, M failed"; returns the
// number of failed checks (a manifest that cannot be read counts as one).
int CheckVectors(const std::string& directory, const ProcessWideEncoder& processWide);

}  // namespace pelorin::vectors
