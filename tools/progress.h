// Standard error for a command that works on many files: one line per failed
// file, and on a terminal a progress line once the work takes more than a
// moment. Both go through here so that an error never lands in the middle
// of the progress line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace pelorin::tool {

// "pelorin: FILE: problem" on standard error.
void PrintError(const std::string& path, const std::string& problem);

class Progress {
public:
    // verb names the work in the progress line ("encoding"); total counts files.
    Progress(std::string verb, std::size_t total);
    // Clears the progress line.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void FileDone();
    void Error(const std::string& path, const std::string& problem);

private:
    void Draw();  // with mutex_ held
    void Clear();  // with mutex_ held

    std::string verb_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool shown_ = false;
    bool finished_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
};

}  // namespace pelorin::tool
