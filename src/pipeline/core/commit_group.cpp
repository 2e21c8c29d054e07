#include "pipeline/core/commit_group.h"

#include <map>
#include <set>
#include <string>

namespace pelorin::pipeline {

void CommitGroup::Add(std::vector<std::unique_ptr<AtomicOutput>> outputs, Done done) {
    outputs_ += outputs.size();
    sounds_.push_back({std::move(outputs), std::move(done), nullptr});
}

// One syncfs per file system; where one fails, or cannot be made, each of
// its outputs is synced on its own, so that the failure is the sound's that
// met it.
void CommitGroup::SyncFileSystems() {
    std::map<dev_t, bool> synced;  // file system: flushed whole
    for (Sound& sound : sounds_) {
        for (const auto& output : sound.outputs) {
            if (sound.failure) break;
            try {
                const dev_t device = FileSystemOf(*output);
                const auto known = synced.find(device);
                if (device == 0) {
                    output->Sync();
                } else if (known == synced.end()) {
                    const bool whole = SyncFileSystemOf(*output);
                    synced.emplace(device, whole);
                    if (!whole) output->Sync();
                } else if (known->second) {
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
