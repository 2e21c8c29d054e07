#include "decode_streams.h"

#include "tool_error.h"

namespace pelorin::tool {

std::vector<std::int16_t> DecodeStreams(const FrameFile& file, const std::string& path) {
    if (file.TrailingBytes() != 0) {
        throw FileError(path, CutShortProblem(file.FrameCount(), file.TrailingBytes()));
    }
    const std::size_t frameCount = file.FrameCount();
    std::vector<std::int16_t> samples(frameCount * PELORIN_BLOCK_SAMPLES);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::size_t frame = 0;
    std::size_t written = 0;
    while (frame < frameCount) {
        std::size_t blocks = 0;
        const PelorinDecodeStatus status =
            PelorinDecodeFrames(&decoder, file.Frame(frame), frameCount - frame, samples.data() + written, &blocks);
        frame += blocks;
        written += blocks * PELORIN_BLOCK_SAMPLES;
        if (status == PELORIN_DECODE_END) {
            PelorinDecoderReset(&decoder);
            ++frame;
        } else if (status != PELORIN_DECODE_SAMPLES) {
            throw FileError(path, "frame " + std::to_string(frame) + ": " + BadFrameProblem(status, file.Frame(frame)));
        }
    }
    samples.resize(written);
    return samples;
}

}  // namespace pelorin::tool
