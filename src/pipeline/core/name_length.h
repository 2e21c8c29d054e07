// Whether a file system takes a name: its last part no longer than the
// directory's file system allows, the whole path no longer than the system
// takes. Asked before anything is written, so that an output whose name
// cannot be made fails at once rather than after the encode.
#pragma once

#include <string>

namespace pelorin::pipeline {

// Why no file can be made under this name (a part or the path too long),
// or "" when one can; a directory that does not exist yet is taken to allow
// NAME_MAX, and is asked again once it does.
std::string NameLengthProblem(const std::string& path);

}  // namespace pelorin::pipeline
