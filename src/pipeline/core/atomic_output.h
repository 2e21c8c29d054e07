// Output files that appear whole or not at all. A regular file is written
// to an unnamed temporary file (O_TMPFILE on Linux, else a hidden name) in
// the directory of its target and put in place only once complete, so a
// failed or interrupted run leaves an existing file as it was and never a
// partial one. Devices, FIFOs and standard output ("-") are written
// straight; a symbolic link has the file it points to replaced. A record of
// the build (a manifest, a depfile) is a file or nothing: anything else in
// its place is refused before a byte is written.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "pipeline/core/unique_fd.h"

namespace pelorin::pipeline {

// Call once, before any thread starts: from then on SIGINT, SIGTERM and
// SIGHUP remove every named temporary file still open, then end the process
// as the signal would have, and SIGXFSZ is ignored, so that a write past
// the file size limit fails its own file with EFBIG.
void InstallOutputCleanup();

// True when both names exist and are the same file (also through links).
bool IsSameFile(const std::string& a, const std::string& b);

class AtomicOutput {
public:
    // Opens the temporary file (or the device); a FileError names the target.
    explicit AtomicOutput(std::string target);
    // A file that must be one of its own, such as a manifest: a FIFO in its
    // place would block the run, and a device or a link to /dev/null would
    // swallow it, so any target that is not a regular file is refused at
    // once, as reading one is; what names the file in the message.
    struct RegularFile {
        std::string what;
    };
    AtomicOutput(std::string target, const RegularFile& only);
    // A scratch file that never gets a name, in $TMPDIR or /tmp: room for
    // an output that must be complete before it can go to a stream.
    struct Scratch {};
    explicit AtomicOutput(Scratch);
    // Removes the temporary file unless Commit() succeeded.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    int Descriptor() const { return fd_.Get(); }
    // False for devices, FIFOs and standard output, which cannot seek back.
    bool Seekable() const { return !straight_; }
    void Write(std::span<const std::uint8_t> bytes);
    // Copies all of scratch, from its start, to this output.
    void CopyFrom(const AtomicOutput& scratch);
    // Writes at most bytes.size() at the current position, returning the
    // count; a failure is kept for ThrowIfFailed and returns 0.
    std::size_t WriteSome(std::span<const std::uint8_t> bytes);
    // A FileError with the system's words for the first failed write, if any.
    void ThrowIfFailed() const;
    // Reports a failed write and flushes the file to disk: outputs that
    // are committed together sync them all first, so that all that can
    // still fail after the first is in place is a rename.
    void Sync();
    // Syncs the file and puts it in place of the target.
    void Commit();
    friend void PlaceTogether(const std::vector<AtomicOutput*>& outputs, std::set<std::string>& directories);
    friend bool SyncFileSystemOf(AtomicOutput& output);
    friend void MarkSynced(AtomicOutput& output);
    friend void StartWriteBack(AtomicOutput& output);
    friend dev_t FileSystemOf(const AtomicOutput& output);

    // The file that Commit() replaces (a symbolic link's target), and the
    // device and inode it had when the output was opened, if it existed.
    const std::string& Target() const { return target_; }
    std::optional<std::pair<dev_t, ino_t>> Replaces() const { return replaces_; }

private:
    void OpenStraight(int fd);
    void OpenTemporary(const struct ::stat* existing);
    // How a file was put in place, so that it can be taken back out.
    enum class Placed { kSwapped, kCreated, kRenamed };
    void NameHidden();
    Placed SwapIn();
    void SwapBack(Placed placed);
    void ReleaseSlot(bool removeFile);

    std::string target_;  // the file to replace: a symbolic link's target
    std::optional<std::pair<dev_t, ino_t>> replaces_;
    UniqueFd fd_;
    int slot_ = -1;       // the named temporary file, if one exists
    bool straight_ = false;
    bool unnamed_ = false;
    int writeError_ = 0;
    bool committed_ = false;
    bool synced_ = false;
};

// Puts outputs in place as one step, as far as the file system allows: all
// are synced and named first, then each is swapped with the file it
// replaces (renameat2's RENAME_EXCHANGE), the old ones kept under hidden
// names until the last is in. When one cannot be put in place (a directory,
// an immutable file, another user's file in a sticky folder), those already
// in are swapped back and a FileError names it: every target is as it was.
// A power cut before the first swap leaves every old file; during the swaps,
// the first ones new, the rest old, and the replaced files under hidden
// .pelorin-* names beside them; after, every new file. The directories are
// synced once each, at the end. A file system without the swap (some
// network ones) gets plain renames, which cannot be taken back.
void CommitTogether(const std::vector<AtomicOutput*>& outputs);

// CommitTogether's steps, for a group of sounds committed at once
// (CommitGroup): the swaps, adding the directories written to, and the
// directories' sync.
void PlaceTogether(const std::vector<AtomicOutput*>& outputs, std::set<std::string>& directories);
void SyncDirectories(const std::set<std::string>& directories);
// Flushes the whole file system the output is on (syncfs), which counts as
// the output's own sync; false where that cannot be done or vouch for it.
bool SyncFileSystemOf(AtomicOutput& output);
// For the other outputs on a file system SyncFileSystemOf flushed.
void MarkSynced(AtomicOutput& output);
// Starts writing the file's data to disk without waiting for it.
void StartWriteBack(AtomicOutput& output);
// The device of the file system a temporary file is on; 0 for a straight one.
dev_t FileSystemOf(const AtomicOutput& output);

// Outputs put in place together under an exclusive lock on each directory
// they go to, held from construction to destruction, so that two runs
// writing the same names commit one after the other: a file's frames and
// its manifest always come from the same run. The lock (flock) binds only
// pelorin runs; a directory that cannot be opened goes unlocked.
class CommitLock {
public:
    explicit CommitLock(const std::vector<const AtomicOutput*>& outputs);
    CommitLock(const CommitLock&) = delete;
    CommitLock& operator=(const CommitLock&) = delete;

private:
    std::vector<UniqueFd> directories_;  // closing one releases its lock
};

// Files a reader opens together, such as a frame file and its manifest,
// held still while it opens them: a shared lock on each directory their
// names reach (links followed, as an output's target is), which a commit's
// exclusive CommitLock waits for and which waits for a commit, so that the
// reader opens every file before a pelorin run replaces them or after, never
// between two of its swaps. Readers do not wait for each other; a directory
// that cannot be opened goes unlocked.
class ReadLock {
public:
    explicit ReadLock(const std::vector<std::string>& names);
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    std::vector<UniqueFd> directories_;  // closing one releases its lock
};

}  // namespace pelorin::pipeline
