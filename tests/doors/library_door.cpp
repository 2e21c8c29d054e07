// The library's door of the doors' table: a sound read through the
// command's own reader (SoundStreams), then encoded through the library's
// calls in every way a host may make them (one call, Write and Flush in
// uneven chunks, segments on one and on four threads), each of which must
// give the frames the command wrote for it. check_doors.py runs it per cell.
//   library_door SOUND CHANNEL|mix QUALITY MODE KINDS END_FRAME REFERENCE
// CHANNEL counts from 1 (0 for a mono file); KINDS is BLOCK:KIND,... with
// numbered blocks only ('-' for none); END_FRAME is 1 or 0. Exits 1 naming
// each way whose frames differ.
//   library_door --raw SOUND CHANNEL|mix OUT
// writes the stream as the command's reader gives it, raw 16-bit
// little-endian samples, for hosts that take raw samples (the DLL's).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pelorin.h"
#include "pipeline/core/segment_encoding.h"
#include "pipeline/sound/sound_streams.h"

namespace {

using Frames = std::vector<std::uint8_t>;
using namespace pelorin::pipeline;

std::vector<std::int16_t> ReadStream(const std::string& path, const std::string& channel) {
    SoundReader reader(path);
    SoundStreams streams(reader, path);
    StreamSettings settings;
    if (channel == "mix") {
        settings.channel.downmix = true;
    } else {
        settings.channel.channel = std::stoi(channel);
    }
    streams.Add(settings);
    std::vector<std::int16_t> samples;
    while (streams.ReadChunk([&](std::size_t, std::span<const std::int16_t> some) {
        samples.insert(samples.end(), some.begin(), some.end());
    })) {
    }
    // The last block padded with zeros, as every door pads it.
    samples.resize((samples.size() + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES * PELORIN_BLOCK_SAMPLES, 0);
    return samples;
}

std::vector<BlockKind> KindsOf(const std::string& marks, std::size_t blockCount) {
    std::vector<BlockKind> kinds(blockCount, PELORIN_KIND_FLAGS_00);
    if (marks == "-") return kinds;
    for (std::size_t start = 0; start < marks.size();) {
        const std::size_t end = std::min(marks.find(',', start), marks.size());
        const std::string mark = marks.substr(start, end - start);
        const std::size_t colon = mark.find(':');
        kinds.at(std::stoul(mark.substr(0, colon))) = static_cast<BlockKind>(std::stoi(mark.substr(colon + 1)));
        start = end + 1;
    }
    return kinds;
}

struct Stream {
    PelorinQuality quality;
    WeightingMode mode;
    const std::vector<std::int16_t>& samples;
    const std::vector<BlockKind>& kinds;
    std::size_t Blocks() const { return kinds.size(); }
};

PelorinQualityEncoder Started(const Stream& stream) {
    PelorinQualityEncoder encoder;
    if (PelorinQualityEncoderStart(&encoder, stream.quality, stream.mode) != 0) {
        std::fprintf(stderr, "library_door: the library refused quality %d mode %d\n", stream.quality, stream.mode);
        std::exit(2);
    }
    return encoder;
}

Frames OneCall(const Stream& stream) {
    PelorinQualityEncoder encoder = Started(stream);
    Frames frames(stream.Blocks() * PELORIN_FRAME_BYTES);
    PelorinQualityEncoderBlocksWithKinds(&encoder, stream.samples.data(), stream.Blocks(), frames.data(),
                                         stream.kinds.data());
    return frames;
}

// Chunks of 1, 7, 16 and 1001 blocks in turn: around max's look-ahead and
// across its segments' seams.
Frames WriteAndFlush(const Stream& stream) {
    PelorinQualityEncoder encoder = Started(stream);
    Frames frames(stream.Blocks() * PELORIN_FRAME_BYTES);
    const std::size_t sizes[] = {1, 7, 16, 1001};
    std::size_t written = 0;
    for (std::size_t block = 0, turn = 0; block < stream.Blocks(); ++turn) {
        const std::size_t count = std::min(sizes[turn % 4], stream.Blocks() - block);
        written += PelorinQualityEncoderWrite(&encoder, stream.samples.data() + block * PELORIN_BLOCK_SAMPLES, count,
                                              stream.kinds.data() + block, frames.data() + written * PELORIN_FRAME_BYTES);
        block += count;
    }
    written += PelorinQualityEncoderFlush(&encoder, frames.data() + written * PELORIN_FRAME_BYTES);
    frames.resize(written * PELORIN_FRAME_BYTES);
    return frames;
}

// The pipeline's cuts, each segment with its lead-in, through the library's segment call.
Frames Segments(const Stream& stream, unsigned threads) {
    Frames frames;
    SegmentEncoding encoding(stream.quality, stream.mode, threads, [&](std::span<const std::uint8_t> some) {
        frames.insert(frames.end(), some.begin(), some.end());
    });
    for (const SegmentCut& cut : SegmentCuts(stream.Blocks())) {
        const auto from = stream.samples.begin() + static_cast<std::ptrdiff_t>((cut.first - cut.leadBlocks) * PELORIN_BLOCK_SAMPLES);
        encoding.Add({from, from + static_cast<std::ptrdiff_t>((cut.leadBlocks + cut.blocks) * PELORIN_BLOCK_SAMPLES)},
                     cut.leadBlocks,
                     {stream.kinds.begin() + static_cast<std::ptrdiff_t>(cut.first),
                      stream.kinds.begin() + static_cast<std::ptrdiff_t>(cut.first + cut.blocks)});
    }
    encoding.Finish();
    return frames;
}

int WriteRaw(const char* sound, const std::string& channel, const char* out) {
    const std::vector<std::int16_t> samples = ReadStream(sound, channel);
    std::ofstream file(out, std::ios::binary);
    for (const std::int16_t sample : samples) {
        const auto word = static_cast<std::uint16_t>(sample);
        file.put(static_cast<char>(word & 0xff)).put(static_cast<char>(word >> 8));
    }
    return file.flush() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--raw") {
        try {
            return WriteRaw(argv[2], argv[3], argv[4]);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "library_door: %s: %s\n", argv[2], error.what());
            return 2;
        }
    }
    if (argc != 8) {
        std::fprintf(stderr, "usage: library_door SOUND CHANNEL|mix QUALITY MODE KINDS END_FRAME REFERENCE\n");
        return 2;
    }
    try {
        const std::vector<std::int16_t> samples = ReadStream(argv[1], argv[2]);
        const std::vector<BlockKind> kinds = KindsOf(argv[5], samples.size() / PELORIN_BLOCK_SAMPLES);
        const Stream stream{static_cast<PelorinQuality>(std::stoi(argv[3])), static_cast<WeightingMode>(std::stoi(argv[4])),
                            samples, kinds};
        std::ifstream file(argv[7], std::ios::binary);
        Frames reference{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (std::string(argv[6]) == "1") reference.resize(reference.size() - PELORIN_FRAME_BYTES);  // the end frame
        struct Way {
            const char* name;
            Frames frames;
        };
        std::vector<Way> ways = {{"one call", OneCall(stream)}, {"Write and Flush in chunks", WriteAndFlush(stream)}};
        // Segments other than the first are max's alone.
        if ((stream.quality & ~PELORIN_QUALITY_NOISE_SHAPING) == PELORIN_QUALITY_MAX ||
            stream.Blocks() <= PELORIN_QUALITY_SEGMENT_BLOCKS) {
            ways.push_back({"segments on 1 thread", Segments(stream, 1)});
            ways.push_back({"segments on 4 threads", Segments(stream, 4)});
        }
        int status = 0;
        for (const Way& way : ways) {
            if (way.frames == reference) continue;
            const auto differ = std::mismatch(way.frames.begin(), way.frames.end(), reference.begin(), reference.end());
            std::fprintf(stderr, "library_door: %s: %s gives %zu bytes, the command %zu, first differing at byte %zd\n",
                         argv[1], way.name, way.frames.size(), reference.size(), differ.first - way.frames.begin());
            status = 1;
        }
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "library_door: %s: %s\n", argv[1], error.what());
        return 2;
    }
}
