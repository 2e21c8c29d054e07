#include "pipeline/sound/sound_streams.h"

#include <algorithm>

namespace pelorin::pipeline {
namespace {

// Sample frames read at a time, fewer for files of many channels so that
// a chunk stays about the same size in memory.
constexpr std::size_t kChunkValues = 1 << 16;

}  // namespace

StreamStage::StreamStage(const StreamSettings& settings, int channels, int soundRate, const std::string& path)
    : picker_(settings.channel, channels, path), leadingZeros_(settings.leadingZeros), gain_(settings.gainDb) {
    if (settings.rate && *settings.rate != soundRate) {
        resampler_ = std::make_unique<Resampler>(soundRate, *settings.rate, path);
    }
}

std::span<const std::int16_t> StreamStage::Lead() {
    mono_.assign(leadingZeros_, 0);
    return gain_.Apply(mono_);
}

std::span<const std::int16_t> StreamStage::Feed(std::span<const std::int16_t> channelFrames, std::size_t frames) {
    // A mono sound's frames are its stream as they are read: no copy.
    std::span<const std::int16_t> samples = channelFrames.first(frames);
    if (!picker_.PassesThrough()) {
        if (mono_.size() < frames) mono_.resize(frames);
        if (frames != 0) picker_.Pick(channelFrames, frames, mono_);
        samples = {mono_.data(), frames};
    }
    // At the end, an empty input drains what the filter still holds.
    if (resampler_) samples = resampler_->Process(samples);
    return gain_.Apply(samples);
}

SoundStreams::SoundStreams(SoundReader& reader, const std::string& path) : reader_(reader), path_(path) {
    const auto channels = static_cast<std::size_t>(reader.Channels());
    const std::size_t chunkFrames = std::max<std::size_t>(1, kChunkValues / channels);
    channelFrames_.resize(chunkFrames * channels);
}

void SoundStreams::Add(const StreamSettings& settings) {
    stages_.push_back(std::make_unique<StreamStage>(settings, reader_.Channels(), reader_.Rate(), path_));
}

bool SoundStreams::ReadChunk(const StreamSamples& take) {
    if (!started_) {
        started_ = true;
        for (std::size_t i = 0; i < stages_.size(); ++i) {
            if (const std::span<const std::int16_t> zeros = stages_[i]->Lead(); !zeros.empty()) take(i, zeros);
        }
    }
    const std::size_t got = reader_.Read(channelFrames_);
    for (std::size_t i = 0; i < stages_.size(); ++i) take(i, stages_[i]->Feed(channelFrames_, got));
    return got != 0;
}

}  // namespace pelorin::pipeline
