// The sound a repeated section's passes read, as the library's repeat plan
// asks for it: the file opened anew for each pass and run through the same
// reading chain as the real encode, a few blocks at a time, so that memory
// stays the same whatever the file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/progress.h"
#include "pelorin.h"
#include "pipeline/sound/sound_file.h"
#include "pipeline/sound/sound_streams.h"

namespace pelorin::tool {

// What a pass reads: the input opened anew each time, made into the stream
// the real encode makes of it (its channel, rate, leading zeros and gain, so
// that the passes hear the same sound), and the progress line's counter,
// which counts each pass's blocks too.
struct PassInput {
    std::function<std::unique_ptr<pipeline::SoundReader>()> open;
    pipeline::StreamSettings settings;
    std::string path;
    BlockCounter* blocks = nullptr;
};

class RepeatSource {
public:
    // A pass counts up to endBlock blocks on the progress line. The most
    // the passes can count is reserved in its total at once, so that the
    // line never goes back as passes begin, and what was left unread of it
    // is taken back when the source is done with.
    RepeatSource(const PassInput& input, std::size_t endBlock);
    ~RepeatSource();
    RepeatSource(const RepeatSource&) = delete;
    RepeatSource& operator=(const RepeatSource&) = delete;

    // The callbacks for PelorinQualityPlanRepeat, valid while this lives.
    // An error met inside them is kept and reported to the library as a
    // failure, never thrown through it.
    PelorinRepeatSource Callbacks() { return {this, Rewind, Read}; }
    // Rethrows the error a callback met, if any.
    void ThrowIfFailed() const;

private:
    static int Rewind(void* user) noexcept;
    static std::ptrdiff_t Read(void* user, std::int16_t* samples, std::size_t blocks) noexcept;
    void Restart();
    std::size_t Fill(std::int16_t* samples, std::size_t blocks);

    const PassInput& input_;
    std::int64_t endBlock_;
    std::int64_t counted_ = 0;  // blocks of this pass on the progress line
    std::int64_t countedInAll_ = 0;  // of every pass
    std::unique_ptr<pipeline::SoundReader> reader_;
    std::optional<pipeline::SoundStreams> stream_;
    std::vector<std::int16_t> pending_;  // read from the stream; those from taken_ on not yet handed over
    std::size_t taken_ = 0;
    bool ended_ = false;
    std::exception_ptr failure_;
};

}  // namespace pelorin::tool
