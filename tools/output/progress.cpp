/*
 * Keeps one self-overwriting status line on standard error while callers report finished files,
 * failures and output. A ticker thread sleeps through the quiet start, then redraws until the
 * destructor sets finished_ and joins it. mutex_ guards done_, shown_ and finished_, while the
 * block counts are atomics read beside it.
 */
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "pipeline/core/recorded_name.h"
#include "standard_output.h"

namespace pelorin::tool {
namespace {

// Work that ends sooner than this shows no progress line at all.
constexpr auto kQuietStart = std::chrono::milliseconds(700);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
// An estimate from the first moments would swing wildly.
constexpr double kEstimateAfterSeconds = 1.0;

std::string TimeLeft(double seconds) {
    const long whole = std::lround(std::ceil(seconds));
    if (whole < 60) return "about " + std::to_string(whole) + " s left";
    if (whole < 3600) return "about " + std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s left";
    // 3725 s gives 1 h, and 3725 / 60 = 62, 62 % 60 = 2 min; leftover seconds are dropped.
    return "about " + std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min left";
}

}  // namespace

std::string ProgressLine(const std::string& verb, std::size_t filesDone, std::size_t files, std::int64_t blocksDone,
                         std::int64_t blocks, std::chrono::duration<double> elapsed) {
    std::string line = "pelorin: " + verb + ": ";
    if (files > 1) line += std::to_string(filesDone) + " of " + std::to_string(files) + " files, ";
    // Without a total there is no percent, and the division below never sees zero.
    if (blocks <= 0) return line + std::to_string(blocksDone) + " blocks";
    line += std::to_string(blocksDone) + " of " + std::to_string(blocks) + " blocks";
    const double fraction = std::min(1.0, static_cast<double>(blocksDone) / static_cast<double>(blocks));
    line += " (" + std::to_string(static_cast<int>(fraction * 100)) + "%)";
    if (blocksDone > 0 && elapsed.count() >= kEstimateAfterSeconds && fraction < 1.0) {
        // 10 s spent on a quarter of the blocks gives 10 * 0.75 / 0.25 = 30 s left. Requiring
        // blocksDone > 0 keeps the divisor above zero.
        line += ", " + TimeLeft(elapsed.count() * (1.0 - fraction) / fraction);
    }
    return line;
}

void PrintError(const std::string& path, const std::string& problem) {
    // A name, or a manifest's text, may hold a newline or a terminal's control codes.
    const std::string line = pipeline::PrintableText(path + ": " + problem);
    std::fprintf(stderr, "pelorin: %s\n", line.c_str());
}

Progress::Progress(std::string verb, std::size_t total, bool quiet) : verb_(std::move(verb)), total_(total) {
    // With no ticker shown_ stays false, so Clear writes no escape codes and Error prints only its
    // own line.
    if (quiet || !isatty(STDERR_FILENO)) return;
    ticker_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        // True means the work finished within the quiet start, so nothing is drawn. Waiting
        // releases mutex_, letting FileDone and Error proceed.
        if (wake_.wait_for(lock, kQuietStart, [this] { return finished_; })) return;
        while (!finished_) {
            Draw();
            wake_.wait_for(lock, kRedrawEvery, [this] { return finished_; });
        }
    });
}

Progress::~Progress() {
    {
        // Setting finished_ and clearing under one lock stops the ticker from drawing again
        // afterwards. The lock must be released before the join, because the ticker needs it to
        // leave its wait.
        std::lock_guard lock(mutex_);
        finished_ = true;
        Clear();
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

void Progress::FileDone() {
    std::lock_guard lock(mutex_);
    ++done_;
}

void Progress::Error(const std::string& path, const std::string& problem) {
    std::lock_guard lock(mutex_);
    // Saved first because Clear resets shown_; an error during the quiet start then doesn't bring
    // the line up early.
    const bool wasShown = shown_;
    Clear();
    PrintError(path, problem);
    if (wasShown) Draw();
}

void Progress::Print(const std::string& line) {
    std::lock_guard lock(mutex_);
    const bool wasShown = shown_;
    Clear();
    // This flushes, so the report line is out before the progress line is redrawn.
    WriteStandardOutput(line + "\n");
    if (wasShown) Draw();
}

void Progress::Draw() {
    const std::string line = ProgressLine(verb_, done_, total_, blocks_.Done(), blocks_.Total(),
                                          std::chrono::steady_clock::now() - start_);
    // Carriage return, the line, then erase what a longer line left.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void Progress::Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace pelorin::tool
