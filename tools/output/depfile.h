// A dependency record in the format Make and Ninja read (Ninja's
// `deps = gcc`): a rule per encoded file, its frame file and manifest the
// targets and the files it was made from the prerequisites, so that a build
// system reruns a sound's encode exactly when one of them changes. Ninja's
// reader is the narrower of the two, so a name is written only when both
// read it back as the same name.
#pragma once

#include <string>
#include <vector>

namespace pelorin::tool {

struct DepfileRule {
    std::vector<std::string> targets;
    std::vector<std::string> prerequisites;
};

// Why the name cannot be written in a depfile, or "" when it can.
std::string DepfileNameProblem(const std::string& name);

// The name as a depfile spells it: a space, '#' and ':' behind a backslash
// (with the backslashes before a space doubled), '$' as "$$", and in a
// target '%' behind a backslash. The name must have no DepfileNameProblem.
std::string DepfileName(const std::string& name, bool target);

// The rules, one a line. A name that cannot be written is a FileError
// naming it, so that no build system reads a record that lies.
std::string DepfileText(const std::vector<DepfileRule>& rules);

}  // namespace pelorin::tool
