/*
 * Makes a directory path from the top down, so that each mkdir finds its parent already there.
 */
#include "output_directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "cli/tool_error.h"

namespace pelorin::tool {

void MakeDirectories(const std::string& directory) {
    // Each prefix that ends before a slash, then the whole name.
    for (std::size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
        // For "a/b" this is "a", then "a/b", where end is npos and substr takes everything.
        const std::string prefix = directory.substr(0, end);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0) {
            // Kept before stat can overwrite errno. mkdir also fails for a directory that exists,
            // so stat decides whether the failure matters.
            const int error = errno;
            struct stat info {};
            if (stat(prefix.c_str(), &info) != 0) {
                throw pipeline::FileError(prefix, "cannot make the directory: " + pipeline::SystemProblem(error));
            }
            if (!S_ISDIR(info.st_mode)) {
                throw pipeline::FileError(prefix, "cannot make the directory: a file that is not a directory has its name");
            }
        }
        if (end == std::string::npos) return;
    }
}

}  // namespace pelorin::tool
