// The directories an output tree needs, made as the outputs are written.
#pragma once

#include <string>

namespace pelorin::tool {

// Makes directory and the directories above it that are missing, each with
// mode 0777 less the umask, as mkdir -p does. Another thread making the
// same one at the same time is no failure; a file that is not a directory
// in the way is a FileError naming it.
void MakeDirectories(const std::string& directory);

}  // namespace pelorin::tool
