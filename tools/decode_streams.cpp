/*
 * Decodes a frame file chunk by chunk through one decoder, whose state carries over between chunks
 * so that a stream may span them.
 */
#include "decode_streams.h"

#include <vector>

#include "tool_error.h"

namespace pelorin::tool {

void DecodeStreams(FrameReader& frames, const SampleSink& sink) {
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::vector<std::int16_t> samples;
    for (std::span<const std::uint8_t> chunk = frames.Next(); !chunk.empty(); chunk = frames.Next()) {
        const std::size_t frameCount = chunk.size() / PELORIN_FRAME_BYTES;
        // Room for a block per frame; end frames fill none, so written can end up smaller. The
        // buffer is reused, so a sink must not keep its span.
        samples.resize(frameCount * PELORIN_BLOCK_SAMPLES);
        std::size_t frame = 0;
        std::size_t written = 0;
        while (frame < frameCount) {
            std::size_t blocks = 0;
            const std::uint8_t* first = chunk.data() + frame * PELORIN_FRAME_BYTES;
            const PelorinDecodeStatus status =
                PelorinDecodeFrames(&decoder, first, frameCount - frame, samples.data() + written, &blocks);
            // With an end frame at index 2 of 5, the first call yields 2 blocks, the end frame is
            // skipped, and the second call decodes the last 2.
            frame += blocks;
            written += blocks * PELORIN_BLOCK_SAMPLES;
            if (status == PELORIN_DECODE_END) {
                PelorinDecoderReset(&decoder);
                ++frame;
            } else if (status != PELORIN_DECODE_SAMPLES) {
                const std::uint8_t* bad = chunk.data() + frame * PELORIN_FRAME_BYTES;
                throw FileError(frames.Path(), "frame " + std::to_string(frames.FirstFrame() + frame) + ": " +
                                                   BadFrameProblem(status, bad));
            }
        }
        sink({samples.data(), written});
    }
    // Checked after all whole frames have reached the sink, so callers must be ready to discard
    // them.
    if (frames.TrailingBytes() != 0) {
        throw FileError(frames.Path(), CutShortProblem(frames.FirstFrame(), frames.TrailingBytes()));
    }
}

}  // namespace pelorin::tool
