#include "pipeline/core/name_length.h"

#include <limits.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <mutex>

#include "pipeline/core/paths.h"

namespace pelorin::pipeline {
namespace {

// The longest name a directory's file system takes; NAME_MAX where the
// directory cannot be asked (it does not exist yet, which fails later).
// Asked once a directory, as a batch's names share few (any thread may ask).
std::size_t LongestName(const std::string& directory) {
    static std::mutex mutex;
    static std::map<std::string, std::size_t> known;
    {
        const std::lock_guard lock(mutex);
        if (const auto found = known.find(directory); found != known.end()) return found->second;
    }
    const long asked = pathconf(directory.c_str(), _PC_NAME_MAX);
    if (asked <= 0) return NAME_MAX;  // not there yet: asked again once it is
    const std::lock_guard lock(mutex);
    return known.emplace(directory, static_cast<std::size_t>(asked)).first->second;
}

}  // namespace

std::string NameLengthProblem(const std::string& path) {
    const std::string last = NameOf(path);
    const std::size_t longest = LongestName(DirectoryOf(path));
    if (last.size() > longest) {
        return "the name is " + std::to_string(last.size()) + " bytes long, and this file system takes at most " +
               std::to_string(longest);
    }
    if (path.size() >= PATH_MAX) {
        return "the path is " + std::to_string(path.size()) + " bytes long, and the system takes at most " +
               std::to_string(PATH_MAX - 1);
    }
    return "";
}

}  // namespace pelorin::pipeline
