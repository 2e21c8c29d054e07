// A sound read into the streams its encoders are given: the one reading
// chain of the command's encode, its split channels and a repeated section's
// passes. Each stream has its own stage, fed the file's multichannel sample
// frames a chunk at a time: the chosen channel (or the mix), resampled to the
// stream's rate, after any zeros put before the sound, with the gain applied
// last. That order is the frames' contract: the zeros are not resampled, and
// the gain clips what the resampler gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pipeline/core/channels.h"
#include "pipeline/core/gain.h"
#include "pipeline/sound/resample.h"
#include "pipeline/sound/sound_file.h"

namespace pelorin::pipeline {

// How one stream is made from a sound.
struct StreamSettings {
    ChannelChoice channel;
    // The stream's sample rate; none, or the sound's own: no resampling. A
    // repeated section made whole blocks long may have one that is not whole.
    std::optional<double> rate;
    std::size_t leadingZeros = 0;
    double gainDb = 0;
};

// The stage of one stream.
class StreamStage {
public:
    // The sound's channel count and rate; a channel it lacks, or a rate
    // the resampler refuses, is a FileError naming path.
    StreamStage(const StreamSettings& settings, int channels, int soundRate, const std::string& path);

    // The samples before the sound: the leading zeros, through the gain.
    // Each result is valid until the next call of Lead or Feed.
    std::span<const std::int16_t> Lead();
    // The stream's samples for frames multichannel sample frames
    // (channelFrames); frames 0 ends the sound and gives what the resampler
    // still holds.
    std::span<const std::int16_t> Feed(std::span<const std::int16_t> channelFrames, std::size_t frames);

    // Samples the gain clipped so far.
    std::int64_t ClippedSamples() const { return gain_.ClippedSamples(); }

private:
    ChannelPicker picker_;
    std::unique_ptr<Resampler> resampler_;
    std::size_t leadingZeros_;
    Gain gain_;
    std::vector<std::int16_t> mono_;
};

// Called with each stream's samples (the stream's index, from 0), valid
// during the call.
using StreamSamples = std::function<void(std::size_t stream, std::span<const std::int16_t> samples)>;

// One reading of a sound into any number of streams.
class SoundStreams {
public:
    // reader must outlive this; path names the input in errors.
    SoundStreams(SoundReader& reader, const std::string& path);

    // A stream made as settings say; its index is the count of streams added before.
    void Add(const StreamSettings& settings);
    std::size_t Count() const { return stages_.size(); }
    const StreamStage& Stage(std::size_t stream) const { return *stages_[stream]; }

    // Reads the next chunk of the sound and hands each stream its samples,
    // the first call the leading zeros before them. False once the sound
    // has ended, when what the resamplers held has been handed over too.
    bool ReadChunk(const StreamSamples& take);

private:
    SoundReader& reader_;
    std::string path_;
    std::vector<std::unique_ptr<StreamStage>> stages_;
    std::vector<std::int16_t> channelFrames_;
    bool started_ = false;
};

}  // namespace pelorin::pipeline
