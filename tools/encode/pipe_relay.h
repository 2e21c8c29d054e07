// A sound that comes through a pipe, passed on to libsndfile through a pipe
// of our own, so that what follows its samples can still be seen: a WAV's
// smpl chunk or an AIFF's INST chunk often comes after them, where a reader
// that cannot seek never looks, and libsndfile stops at the samples' end.
// The relay walks the file's chunks as they pass (RIFF, RF64 and AIFF),
// ends libsndfile's pipe with the sample chunk, and reads on alone, without
// keeping anything, for the chunk a loop is stored in.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "pipeline/core/unique_fd.h"

namespace pelorin::tool {

class PipeRelay {
public:
    // source: the pipe or standard input, read from here on by the relay
    // alone.
    explicit PipeRelay(pipeline::UniqueFd source);
    // Stops the relay wherever it is.
    ~PipeRelay();
    PipeRelay(const PipeRelay&) = delete;
    PipeRelay& operator=(const PipeRelay&) = delete;

    // The end libsndfile reads, once.
    pipeline::UniqueFd TakeReaderEnd() { return std::move(readerEnd_); }
    // Once the reader has met the end of the samples: waits for the relay
    // to read what follows them (up to a bound) and says whether it holds
    // the chunk of a loop.
    bool LoopFollows();

private:
    void Run();
    bool Wait(int fd, short events) const;  // false when stopped
    bool Forward(const char* bytes, std::size_t count);

    pipeline::UniqueFd source_;
    pipeline::UniqueFd readerEnd_;
    pipeline::UniqueFd writerEnd_;
    pipeline::UniqueFd stopRead_;
    pipeline::UniqueFd stopWrite_;
    std::atomic<bool> loopFollows_{false};
    std::thread thread_;
};

}  // namespace pelorin::tool
