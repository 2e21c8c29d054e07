/*
 * Shows a count of finished files on standard error, with error lines written around it. The
 * ticker thread, FileDone, Error and the destructor share one mutex, which guards done_, shown_
 * and finished_. Error erases the line first and redraws it only if it was showing.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace pelorin::tool {
namespace {

// Work that ends sooner than this shows no progress line at all.
constexpr auto kQuietStart = std::chrono::milliseconds(700);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

}  // namespace

void PrintError(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "pelorin: %s: %s\n", path.c_str(), problem.c_str());
}

Progress::Progress(std::string verb, std::size_t total) : verb_(std::move(verb)), total_(total) {
    if (!isatty(STDERR_FILENO)) return;
    ticker_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, kQuietStart, [this] { return finished_; })) return;
        while (!finished_) {
            Draw();
            wake_.wait_for(lock, kRedrawEvery, [this] { return finished_; });
        }
    });
}

Progress::~Progress() {
    {
        std::lock_guard lock(mutex_);
        // Once this is set under the mutex, the ticker leaves its loop without another Draw, so
        // the line cleared here stays cleared.
        finished_ = true;
        Clear();
    }
    wake_.notify_all();
    // There is no thread to join when standard error is not a terminal.
    if (ticker_.joinable()) ticker_.join();
}

void Progress::FileDone() {
    std::lock_guard lock(mutex_);
    ++done_;
}

void Progress::Error(const std::string& path, const std::string& problem) {
    std::lock_guard lock(mutex_);
    const bool wasShown = shown_;
    Clear();
    PrintError(path, problem);
    if (wasShown) Draw();
}

void Progress::Draw() {
    // Nothing is erased first: only done_ changes and it only grows, so a new line is never
    // shorter than the one it overwrites.
    std::fprintf(stderr, "\rpelorin: %s: %zu of %zu files done", verb_.c_str(), done_, total_);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::Clear() {
    if (!shown_) return;
    // Carriage return, then erase to the end of the line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace pelorin::tool
