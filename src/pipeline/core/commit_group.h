// Many sounds' outputs made durable together. A batch of short files that
// syncs each output on its own waits for the disk several times a file
// (each sync commits the file system's journal): here a group of finished
// sounds is synced with one syncfs per file system, each sound's outputs
// then go in as one step (CommitTogether's swaps), and each directory is
// synced once for the group. Until the group is flushed its files are
// unnamed, so a killed run still leaves none of them behind.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/core/atomic_output.h"

namespace pelorin::pipeline {

class CommitGroup {
public:
    // Told, once the sound's outputs are in place, nothing (null) or why
    // none of them is.
    using Done = std::function<void(std::exception_ptr failure)>;

    // Holds one sound's complete outputs until the next Flush. bare names
    // its frame files written without a manifest: the old manifest beside
    // each goes as they are put in place, under the same lock (CommitLock),
    // so that no reader finds it beside the new frames.
    void Add(std::vector<std::unique_ptr<AtomicOutput>> outputs, std::vector<std::string> bare, Done done);
    std::size_t Outputs() const { return outputs_; }
    // Puts every sound held in place (each whole, or not at all) and tells each.
    void Flush();

private:
    struct Sound {
        std::vector<std::unique_ptr<AtomicOutput>> outputs;
        std::vector<std::string> bare;
        Done done;
        std::exception_ptr failure;
    };

    void SyncFileSystems();

    std::vector<Sound> sounds_;
    std::size_t outputs_ = 0;
};

}  // namespace pelorin::pipeline
