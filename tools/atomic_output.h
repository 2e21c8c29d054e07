// Output files that appear whole or not at all. Each is written to a
// temporary file beside its target and renamed over the target only once
// complete, so a failed or interrupted run leaves an existing file as it was
// and never a partial one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pelorin::tool {

// Call once, before any thread starts: from then on SIGINT, SIGTERM and
// SIGHUP remove every temporary file still open, then end the process as
// the signal would have.
void InstallOutputCleanup();

// True when both names exist and are the same file (also through links).
bool IsSameFile(const std::string& a, const std::string& b);

class AtomicOutput {
public:
    // Creates the temporary file; a FileError names the target.
    explicit AtomicOutput(std::string target);
    // Removes the temporary file unless Commit() succeeded.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // The temporary file, for libraries that write through a descriptor.
    int Descriptor() const { return fd_; }
    void Write(std::span<const std::uint8_t> bytes);
    // Flushes the file to disk and renames it over the target.
    void Commit();

private:
    std::string target_;
    int slot_ = -1;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace pelorin::tool
