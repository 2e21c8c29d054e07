#include "pipeline/core/commit_group.h"

#include <map>
#include <set>
#include <string>

#include "pipeline/core/manifest.h"

namespace pelorin::pipeline {
namespace {

// The outputs on one file system from which one syncfs is cheaper than a
// sync of each (measured in docs/benchmarks.md).
constexpr std::size_t kFileSystemSyncFrom = 8;

}  // namespace

void CommitGroup::Add(std::vector<std::unique_ptr<AtomicOutput>> outputs, std::vector<std::string> bare, Done done) {
    outputs_ += outputs.size();
    sounds_.push_back({std::move(outputs), std::move(bare), std::move(done), nullptr});
}

// One syncfs per file system that holds enough of the group's files for it
// to pay: a syncfs also waits for whatever else is being written there, so
// a few files (a build system's one sound a run) are synced on their own.
// Where a syncfs fails, or cannot be made, each output is synced on its
// own, so that the failure is the sound's that met it.
void CommitGroup::SyncFileSystems() {
    std::map<dev_t, std::size_t> outputsOn;
    for (const Sound& sound : sounds_) {
        for (const auto& output : sound.outputs) ++outputsOn[FileSystemOf(*output)];
    }
    // Write-back started for every file before the first is synced, so that
    // the file system can commit them together rather than one at a time.
    for (const Sound& sound : sounds_) {
        for (const auto& output : sound.outputs) StartWriteBack(*output);
    }
    std::map<dev_t, bool> flushed;  // file system: synced whole
    for (Sound& sound : sounds_) {
        for (const auto& output : sound.outputs) {
            if (sound.failure) break;
            try {
                const dev_t device = FileSystemOf(*output);
                if (device == 0 || outputsOn[device] < kFileSystemSyncFrom) {
                    output->Sync();
                    continue;
                }
                const auto known = flushed.find(device);
                const bool whole = known != flushed.end() ? known->second : SyncFileSystemOf(*output);
                flushed.emplace(device, whole);
                if (whole) {
                    MarkSynced(*output);
                } else {
                    output->Sync();
                }
            } catch (...) {
                sound.failure = std::current_exception();
            }
        }
    }
}

void CommitGroup::Flush() {
    SyncFileSystems();
    std::set<std::string> directories;
    for (Sound& sound : sounds_) {
        if (sound.failure) continue;
        std::vector<AtomicOutput*> outputs;
        for (const auto& output : sound.outputs) outputs.push_back(output.get());
        try {
            const CommitLock lock({outputs.begin(), outputs.end()});
            PlaceTogether(outputs, directories);
            for (const std::string& frames : sound.bare) RemoveOldBesideManifest(frames);
        } catch (...) {
            sound.failure = std::current_exception();
        }
    }
    // The new names reach the disk with their directories, each synced once.
    SyncDirectories(directories);
    std::vector<Sound> flushed = std::move(sounds_);
    sounds_.clear();
    outputs_ = 0;
    for (Sound& sound : flushed) {
        // The temporary files of a sound that failed go before it is told.
        sound.outputs.clear();
        sound.done(sound.failure);
    }
}

}  // namespace pelorin::pipeline
