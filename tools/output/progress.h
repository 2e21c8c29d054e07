// Standard error for a command that works on many files: one line per failed
// file, and on a terminal a progress line once the work takes more than a
// moment. Both go through here so that an error never lands in the middle
// of the progress line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace pelorin::tool {

// "pelorin: FILE: problem" on standard error.
void PrintError(const std::string& path, const std::string& problem);

// The progress line: files done, blocks done of the total, the percent and
// the time left at the pace so far (once a second has passed), leaving out
// what is not yet known.
std::string ProgressLine(const std::string& verb, std::size_t filesDone, std::size_t files, std::int64_t blocksDone,
                         std::int64_t blocks, std::chrono::duration<double> elapsed);

// Blocks of work, counted by the code that does them and read by the
// progress line. Any thread may call any member at any time. A pipeline
// calls AddTotal once it knows how many blocks a file will give (from its
// header, after resampling), and AddDone as blocks are encoded.
class BlockCounter {
public:
    void AddTotal(std::int64_t blocks) { total_.fetch_add(blocks, std::memory_order_relaxed); }
    void AddDone(std::int64_t blocks) { done_.fetch_add(blocks, std::memory_order_relaxed); }
    std::int64_t Total() const { return total_.load(std::memory_order_relaxed); }
    std::int64_t Done() const { return done_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> done_{0};
};

class Progress {
public:
    // verb names the work in the progress line ("encoding"); total counts
    // files. quiet: no progress line, only errors.
    Progress(std::string verb, std::size_t total, bool quiet = false);
    // Clears the progress line.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Shared by every file of the command; the line shows blocks done of
    // the total, the percent and an estimate of the time left.
    BlockCounter& Blocks() { return blocks_; }
    void FileDone();
    void Error(const std::string& path, const std::string& problem);
    // A line of the command's report on standard output, kept whole.
    void Print(const std::string& line);

private:
    void Draw();   // with mutex_ held
    void Clear();  // with mutex_ held

    std::string verb_;
    std::size_t total_;
    std::size_t done_ = 0;
    BlockCounter blocks_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool shown_ = false;
    bool finished_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
};

}  // namespace pelorin::tool
