#include "pipeline/core/atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "pipeline/core/paths.h"
#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {
namespace {

// Names of the temporary files in use, readable from a signal handler: a
// fixed table of slots, each claimed with an atomic exchange. A slot is
// marked in use before its file gets the name, so no name can exist unlisted.
constexpr int kSlotCount = 1024;
enum SlotState : int { kFree = 0, kClaimed = 1, kInUse = 2 };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads slot states");
Slot slots[kSlotCount];
std::atomic<unsigned> nameCounter{0};

mode_t creationMask = 022;

// Links deeper than this are taken for a loop, as the kernel does.
constexpr int kMaxLinkDepth = 40;

// Installed with SA_RESETHAND: the raised signal stays blocked until the
// handler returns and then takes its default action.
extern "C" void RemoveTemporariesAndDie(int signal) {
    for (Slot& slot : slots) {
        if (slot.state.load() == kInUse) unlink(slot.path);
    }
    raise(signal);
}

int ClaimSlot(const std::string& target) {
    for (int i = 0; i < kSlotCount; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kClaimed)) return i;
    }
    throw FileError(target, "too many outputs open at once");
}

// The file a chain of symbolic links ends at (which need not exist yet).
std::string FollowLinks(std::string path) {
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> text(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(path.c_str(), text.data(), text.size());
        if (length < 0) throw FileError(path, SystemProblem(errno));
        const std::string destination(text.data(), static_cast<std::size_t>(length));
        path = destination.starts_with('/') ? destination : DirectoryOf(path) + "/" + destination;
    }
    throw FileError(path, SystemProblem(ELOOP));
}

// A short hidden name beside the target, so that a long target name still
// leaves room for it.
std::string TemporaryName(const std::string& directory) {
    return directory + "/.pelorin-" + std::to_string(getpid()) + "-" + std::to_string(nameCounter++);
}

}  // namespace

void InstallOutputCleanup() {
    creationMask = umask(0);
    umask(creationMask);
    // Past a file size limit (ulimit -f) a write fails with EFBIG, which
    // fails that file alone; the signal's default would end the whole batch
    // without a word.
    signal(SIGXFSZ, SIG_IGN);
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
    if (target_ == kStandardStream) {
        OpenStraight(dup(STDOUT_FILENO));
        return;
    }
    const std::string named = target_;
    target_ = FollowLinks(target_);
    struct stat existing {};
    const bool exists = stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) throw FileError(named, "is a directory");
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or FIFO is where the data goes, not a file to replace.
        OpenStraight(open(target_.c_str(), O_WRONLY | O_CLOEXEC));
        // What was opened is what counts: a file put in the FIFO's place
        // since the stat would be written over in place, a piece at a time.
        struct stat opened {};
        if (fstat(fd_.Get(), &opened) != 0) throw FileError(named, "cannot open the output: " + SystemProblem(errno));
        if (!S_ISREG(opened.st_mode)) return;
        fd_ = UniqueFd();
        straight_ = false;
        OpenTemporary(&opened);
        return;
    }
    OpenTemporary(exists ? &existing : nullptr);
}

AtomicOutput::AtomicOutput(std::string target, const RegularFile& only) : target_(std::move(target)) {
    const std::string named = target_;
    target_ = FollowLinks(target_);
    struct stat existing {};
    const bool exists = stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) throw FileError(named, "the " + only.what + " is not a regular file");
    OpenTemporary(exists ? &existing : nullptr);
}

AtomicOutput::AtomicOutput(Scratch) {
    const char* directory = std::getenv("TMPDIR");
    target_ = directory != nullptr && *directory != '\0' ? directory : "/tmp";
#ifdef O_TMPFILE
    fd_ = UniqueFd(open(target_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
#endif
    if (!fd_.Valid()) {
        std::string pattern = target_ + "/.pelorin-XXXXXX";
        fd_ = UniqueFd(mkostemp(pattern.data(), O_CLOEXEC));
        if (fd_.Valid()) unlink(pattern.c_str());
    }
    if (!fd_.Valid()) throw FileError(target_, "cannot create a scratch file: " + SystemProblem(errno));
    committed_ = true;  // nothing to put in place
}

void AtomicOutput::OpenStraight(int fd) {
    if (fd < 0) throw FileError(target_, "cannot open the output: " + SystemProblem(errno));
    fd_ = UniqueFd(fd);
    straight_ = true;
}

void AtomicOutput::OpenTemporary(const struct stat* existing) {
    if (existing != nullptr) replaces_ = std::make_pair(existing->st_dev, existing->st_ino);
    const std::string directory = DirectoryOf(target_);
#ifdef O_TMPFILE
    // Unnamed until complete: not even SIGKILL can leave it behind.
    fd_ = UniqueFd(open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    unnamed_ = fd_.Valid();
#endif
    if (!fd_.Valid()) {
        // No O_TMPFILE here, or not on this file system: a hidden name that
        // the signal handler removes.
        slot_ = ClaimSlot(target_);
        const std::string pattern = directory + "/.pelorin-XXXXXX";
        if (pattern.size() >= PATH_MAX) {
            ReleaseSlot(false);
            throw FileError(target_, SystemProblem(ENAMETOOLONG));
        }
        std::memcpy(slots[slot_].path, pattern.c_str(), pattern.size() + 1);
        slots[slot_].state.store(kInUse);
        fd_ = UniqueFd(mkostemp(slots[slot_].path, O_CLOEXEC));
        if (!fd_.Valid()) {
            const int error = errno;
            ReleaseSlot(false);
            throw FileError(target_, "cannot create the output: " + SystemProblem(error));
        }
    }
    if (existing == nullptr) {
        fchmod(fd_.Get(), 0666 & ~creationMask);
        return;
    }
    // The replacement keeps the old file's owner (where we may give it)
    // and permission bits, set in that order because chown clears set-id bits.
    if (geteuid() == 0) {
        if (fchown(fd_.Get(), existing->st_uid, existing->st_gid) != 0) {
            throw FileError(target_, "cannot keep the owner: " + SystemProblem(errno));
        }
    }
    fchmod(fd_.Get(), existing->st_mode & 07777);
}

void AtomicOutput::ReleaseSlot(bool removeFile) {
    if (slot_ < 0) return;
    if (removeFile) unlink(slots[slot_].path);
    slots[slot_].state.store(kFree);
    slot_ = -1;
}

AtomicOutput::~AtomicOutput() {
    fd_ = UniqueFd();
    ReleaseSlot(!committed_);
}

std::size_t AtomicOutput::WriteSome(std::span<const std::uint8_t> bytes) {
    if (writeError_ != 0) return 0;
    synced_ = false;
    for (;;) {
        const ssize_t written = write(fd_.Get(), bytes.data(), bytes.size());
        if (written >= 0) {
            // A write that takes nothing of a non-empty buffer would loop forever.
            if (written == 0 && !bytes.empty()) writeError_ = ENOSPC;
            return static_cast<std::size_t>(written);
        }
        if (errno != EINTR) {
            writeError_ = errno;
            return 0;
        }
    }
}

void AtomicOutput::Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t written = WriteSome(bytes);
        ThrowIfFailed();
        bytes = bytes.subspan(written);
    }
}

void AtomicOutput::CopyFrom(const AtomicOutput& scratch) {
    std::vector<std::uint8_t> chunk(1 << 16);
    for (off_t offset = 0;;) {
        const ssize_t got = pread(scratch.fd_.Get(), chunk.data(), chunk.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError(scratch.target_, "cannot read the scratch file: " + SystemProblem(errno));
        if (got == 0) return;
        Write({chunk.data(), static_cast<std::size_t>(got)});
        offset += got;
    }
}

void AtomicOutput::ThrowIfFailed() const {
    if (writeError_ != 0) throw FileError(target_, "cannot write: " + SystemProblem(writeError_));
}

void AtomicOutput::Sync() {
    ThrowIfFailed();
    if (synced_) return;
    // What a terminal, pipe or device took is out of our hands; a file
    // system's own error shows here.
    if (fsync(fd_.Get()) != 0 && (!straight_ || (errno != EINVAL && errno != EROFS))) {
        throw FileError(target_, "cannot write: " + SystemProblem(errno));
    }
    synced_ = true;
}

void AtomicOutput::Commit() { CommitTogether({this}); }

void AtomicOutput::NameHidden() {
    if (unnamed_) {
        // An unnamed file gets a hidden name first, since a link cannot
        // replace a file; the swap then puts it in place at once.
        slot_ = ClaimSlot(target_);
        const std::string procPath = "/proc/self/fd/" + std::to_string(fd_.Get());
        for (;;) {
            const std::string name = TemporaryName(DirectoryOf(target_));
            if (name.size() >= PATH_MAX) throw FileError(target_, SystemProblem(ENAMETOOLONG));
            std::memcpy(slots[slot_].path, name.c_str(), name.size() + 1);
            slots[slot_].state.store(kInUse);
            if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            // Without /proc, the descriptor itself (which needs the
            // privilege to link any open file).
            if (errno == ENOENT && linkat(fd_.Get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) break;
            const int error = errno;
            // The name belongs to another file: never remove it.
            slots[slot_].state.store(kClaimed);
            slots[slot_].path[0] = '\0';
            if (error != EEXIST) throw FileError(target_, "cannot create the output: " + SystemProblem(error));
        }
    }
    const int closed = close(fd_.Release());
    if (closed != 0) throw FileError(target_, "cannot write: " + SystemProblem(errno));
}

AtomicOutput::Placed AtomicOutput::SwapIn() {
    const char* hidden = slots[slot_].path;
    // A directory made in the target's place since it was opened would be
    // swapped out whole: it is refused as it would have been then.
    struct stat existing {};
    if (lstat(target_.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        throw FileError(target_, "cannot replace: " + SystemProblem(EISDIR));
    }
#ifdef RENAME_EXCHANGE
    // Swapped rather than renamed, so that the old file stays, under the
    // hidden name, until every output of the group is in; a target that
    // does not exist is taken only if it still does not.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (renameat2(AT_FDCWD, hidden, AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) return Placed::kSwapped;
        if (errno == ENOENT && renameat2(AT_FDCWD, hidden, AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
            return Placed::kCreated;
        }
        if (errno != EEXIST) break;  // made meanwhile: swap with it
    }
    // A file system without the swap gets a rename, which cannot be undone.
    if (errno != EINVAL && errno != ENOSYS) throw FileError(target_, "cannot replace: " + SystemProblem(errno));
#endif
    if (rename(hidden, target_.c_str()) != 0) throw FileError(target_, "cannot replace: " + SystemProblem(errno));
    return Placed::kRenamed;
}

void AtomicOutput::SwapBack(Placed placed) {
#ifdef RENAME_EXCHANGE
    if (placed == Placed::kSwapped) {
        renameat2(AT_FDCWD, slots[slot_].path, AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
    } else if (placed == Placed::kCreated) {
        rename(target_.c_str(), slots[slot_].path);
    }
#else
    (void)placed;
#endif
}

void PlaceTogether(const std::vector<AtomicOutput*>& outputs, std::set<std::string>& directories) {
    // Complete and on disk, each with a name, before the first is put in
    // place: all that can still fail after that is the swap itself.
    for (AtomicOutput* output : outputs) output->Sync();
    std::vector<AtomicOutput*> placing;
    for (AtomicOutput* output : outputs) {
        if (output->straight_) {
            output->committed_ = true;
        } else {
            output->NameHidden();
            placing.push_back(output);
        }
    }
    std::vector<AtomicOutput::Placed> placed;
    for (AtomicOutput* output : placing) {
        try {
            placed.push_back(output->SwapIn());
        } catch (const FileError&) {
            // Those already in go back, newest first; what they held before is
            // again under their names, and the new files are removed with
            // the hidden names they now have.
            for (std::size_t i = placed.size(); i-- > 0;) placing[i]->SwapBack(placed[i]);
            throw;
        }
    }
    for (std::size_t i = 0; i < placing.size(); ++i) {
        AtomicOutput& output = *placing[i];
        // The hidden name now holds the file replaced, or nothing.
        output.ReleaseSlot(placed[i] == AtomicOutput::Placed::kSwapped);
        output.committed_ = true;
        directories.insert(DirectoryOf(output.target_));
    }
}

void SyncDirectories(const std::set<std::string>& directories) {
    for (const std::string& name : directories) {
        const UniqueFd directory(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.Valid()) fsync(directory.Get());
    }
}

void CommitTogether(const std::vector<AtomicOutput*>& outputs) {
    std::set<std::string> directories;
    PlaceTogether(outputs, directories);
    // The new names reach the disk with their directories, each synced once.
    SyncDirectories(directories);
}

bool SyncFileSystemOf(AtomicOutput& output) {
    output.ThrowIfFailed();
#ifdef __linux__
    // syncfs reports a failed write-back of any file on the file system
    // since the descriptor was opened, so success vouches for this one.
    if (!output.straight_ && syncfs(output.fd_.Get()) == 0) {
        output.synced_ = true;
        return true;
    }
#endif
    return false;
}

void StartWriteBack(AtomicOutput& output) {
#ifdef __linux__
    // Only a start: errors show at the sync that follows.
    if (!output.straight_ && output.fd_.Valid()) sync_file_range(output.fd_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)output;
#endif
}

void MarkSynced(AtomicOutput& output) {
    output.ThrowIfFailed();
    output.synced_ = true;
}

dev_t FileSystemOf(const AtomicOutput& output) {
    struct stat info {};
    return !output.straight_ && fstat(output.fd_.Get(), &info) == 0 ? info.st_dev : 0;
}

namespace {

// Locks each directory, in one order, so that two runs over the same
// directories cannot each hold one the other waits for.
std::vector<UniqueFd> LockDirectories(const std::set<std::string>& names, int operation) {
    std::vector<UniqueFd> locked;
    for (const std::string& name : names) {
        UniqueFd directory(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!directory.Valid()) continue;
        while (flock(directory.Get(), operation) != 0 && errno == EINTR) {
        }
        locked.push_back(std::move(directory));
    }
    return locked;
}

}  // namespace

CommitLock::CommitLock(const std::vector<const AtomicOutput*>& outputs) {
    std::set<std::string> names;
    for (const AtomicOutput* output : outputs) {
        if (output->Seekable()) names.insert(DirectoryOf(output->Target()));
    }
    directories_ = LockDirectories(names, LOCK_EX);
}

ReadLock::ReadLock(const std::vector<std::string>& names) {
    std::set<std::string> directories;
    for (const std::string& name : names) directories.insert(DirectoryOf(FollowLinks(name)));
    directories_ = LockDirectories(directories, LOCK_SH);
}

}  // namespace pelorin::pipeline
