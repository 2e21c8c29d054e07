#include "input_stream.h"

#include <algorithm>

namespace pelorin::tool {
namespace {

// Sample frames read at a time, fewer for files of many channels so that
// a chunk stays about the same size in memory.
constexpr std::size_t kChunkValues = 1 << 16;

}  // namespace

InputStream::InputStream(SoundReader& reader, const ChannelPicker& picker, const StreamShape& shape,
                         const std::string& path)
    : reader_(reader), picker_(picker), zeros_(shape.leadingZeros, 0) {
    if (shape.ratio != 1) resampler_.emplace(reader.Rate(), reader.Rate() * shape.ratio, path);
    const auto channels = static_cast<std::size_t>(reader.Channels());
    const std::size_t chunkFrames = std::max<std::size_t>(1, kChunkValues / channels);
    interleaved_.resize(chunkFrames * channels);
    mono_.resize(chunkFrames);
}

std::span<const std::int16_t> InputStream::Next() {
    if (!zerosGiven_) {
        zerosGiven_ = true;
        if (!zeros_.empty()) return zeros_;
    }
    // A resampler may take a chunk in and give nothing out yet.
    while (!ended_) {
        const std::size_t got = reader_.Read(interleaved_);
        if (got == 0) {
            ended_ = true;
            if (resampler_) return resampler_->Process({});  // what the filter still holds
            break;
        }
        picker_.Pick(interleaved_, got, mono_);
        const std::span<const std::int16_t> chosen(mono_.data(), got);
        if (!resampler_) return chosen;
        if (const std::span<const std::int16_t> out = resampler_->Process(chosen); !out.empty()) return out;
    }
    return {};
}

void StreamInput(SoundReader& reader, const ChannelPicker& picker, const StreamShape& shape, const std::string& path,
                 const SamplePush& push) {
    InputStream stream(reader, picker, shape, path);
    for (std::span<const std::int16_t> chunk = stream.Next(); !chunk.empty(); chunk = stream.Next()) push(chunk);
}

}  // namespace pelorin::tool
