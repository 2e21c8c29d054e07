#include "input_stream.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "resample.h"

namespace pelorin::tool {
namespace {

// Sample frames read at a time, fewer for files of many channels so that
// a chunk stays about the same size in memory.
constexpr std::size_t kChunkValues = 1 << 16;

}  // namespace

void StreamInput(SoundReader& reader, const ChannelPicker& picker, const StreamShape& shape, const std::string& path,
                 const SamplePush& push) {
    std::optional<Resampler> resampler;
    if (shape.ratio != 1) resampler.emplace(reader.Rate(), reader.Rate() * shape.ratio, path);
    if (shape.leadingZeros > 0) push(std::vector<std::int16_t>(shape.leadingZeros, 0));
    const auto channels = static_cast<std::size_t>(reader.Channels());
    const std::size_t chunkFrames = std::max<std::size_t>(1, kChunkValues / channels);
    std::vector<std::int16_t> interleaved(chunkFrames * channels);
    std::vector<std::int16_t> mono(chunkFrames);
    while (const std::size_t got = reader.Read(interleaved)) {
        picker.Pick(interleaved, got, mono);
        const std::span<const std::int16_t> chosen(mono.data(), got);
        push(resampler ? resampler->Process(chosen) : chosen);
    }
    if (resampler) push(resampler->Process({}));
}

}  // namespace pelorin::tool
