// The two ways a command fails. A FileError stops one file (exit status 1,
// the rest of a batch goes on); a UsageError stops the whole command before
// any file is touched (exit status 2).
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pelorin::pipeline {

class FileError : public std::runtime_error {
public:
    FileError(std::string path, const std::string& problem) : std::runtime_error(problem), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's words for an errno value ("No such file or directory"),
// without strerror's shared buffer, so worker threads may call it.
inline std::string SystemProblem(int error) { return std::generic_category().message(error); }

// The words for a failure that is not a FileError: "out of memory" rather
// than the library's "std::bad_alloc".
inline std::string ProblemOf(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
    return error.what();
}

}  // namespace pelorin::pipeline
