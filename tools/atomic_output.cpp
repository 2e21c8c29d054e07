#include "atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <signal.h>
#include <cstring>

#include "tool_error.h"

namespace pelorin::tool {
namespace {

// Names of the temporary files in use, readable from a signal handler: a
// fixed table of slots, each claimed with an atomic exchange. A slot is
// marked in use before its file is created, so no file can exist unlisted.
constexpr int kSlotCount = 1024;
enum SlotState : int { kFree = 0, kClaimed = 1, kInUse = 2 };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads slot states");
Slot slots[kSlotCount];

mode_t creationMask = 022;

// Installed with SA_RESETHAND: the raised signal stays blocked until the
// handler returns and then takes its default action.
extern "C" void RemoveTemporariesAndDie(int signal) {
    for (Slot& slot : slots) {
        if (slot.state.load() == kInUse) unlink(slot.path);
    }
    raise(signal);
}

int ClaimSlot() {
    for (int i = 0; i < kSlotCount; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kClaimed)) return i;
    }
    return -1;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void InstallOutputCleanup() {
    creationMask = umask(0);
    umask(creationMask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        // A signal the caller chose to ignore (nohup, a background job)
        // stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction cleanup {};
        cleanup.sa_handler = RemoveTemporariesAndDie;
        cleanup.sa_flags = SA_RESETHAND;
        sigemptyset(&cleanup.sa_mask);
        sigaction(signal, &cleanup, nullptr);
    }
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

AtomicOutput::AtomicOutput(std::string target) : target_(std::move(target)) {
    struct stat existing {};
    if (stat(target_.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) throw FileError(target_, "is a directory");
    const std::string pattern = DirectoryOf(target_) + "/.pelorin-XXXXXX";
    if (pattern.size() >= PATH_MAX) throw FileError(target_, SystemProblem(ENAMETOOLONG));
    slot_ = ClaimSlot();
    if (slot_ < 0) throw FileError(target_, "too many outputs open at once");
    Slot& slot = slots[slot_];
    std::memcpy(slot.path, pattern.c_str(), pattern.size() + 1);
    slot.state.store(kInUse);
    fd_ = mkostemp(slot.path, O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        slot.state.store(kFree);
        slot_ = -1;
        throw FileError(target_, "cannot create the output: " + SystemProblem(error));
    }
    // mkstemp makes the file private; the output gets the usual permissions.
    fchmod(fd_, 0666 & ~creationMask);
}

AtomicOutput::~AtomicOutput() {
    if (fd_ >= 0) close(fd_);
    if (slot_ < 0) return;
    if (!committed_) unlink(slots[slot_].path);
    slots[slot_].state.store(kFree);
}

void AtomicOutput::Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileError(target_, "cannot write: " + SystemProblem(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void AtomicOutput::Commit() {
    if (fsync(fd_) != 0) throw FileError(target_, "cannot write: " + SystemProblem(errno));
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw FileError(target_, "cannot write: " + SystemProblem(errno));
    if (rename(slots[slot_].path, target_.c_str()) != 0) {
        throw FileError(target_, "cannot replace: " + SystemProblem(errno));
    }
    committed_ = true;
    // The rename itself reaches the disk with the directory.
    const int directory = open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
}

}  // namespace pelorin::tool
