/*
 * Turns a reader's frames back into samples, pulled a chunk at a time. StreamDecoder decodes each
 * chunk into one reused buffer and starts a fresh history after each end frame; DecodeStreams
 * pushes the same samples to a sink, and TrimmedStream cuts them to a given length. An empty span
 * means the end in both Next methods, so neither returns one earlier, and a caller has to pull
 * until then for the last frames to be checked.
 */
#include "pipeline/core/decode_streams.h"

#include <algorithm>

#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {

StreamDecoder::StreamDecoder(FrameReader& frames) : frames_(frames) { PelorinDecoderReset(&decoder_); }

std::span<const std::int16_t> StreamDecoder::Next() {
    // A chunk of end frames only gives no samples; the next one is read.
    for (std::span<const std::uint8_t> chunk = frames_.Next(); !chunk.empty(); chunk = frames_.Next()) {
        const std::size_t frameCount = chunk.size() / PELORIN_FRAME_BYTES;
        samples_.resize(frameCount * PELORIN_BLOCK_SAMPLES);
        std::size_t frame = 0;
        std::size_t written = 0;
        while (frame < frameCount) {
            std::size_t blocks = 0;
            const std::uint8_t* first = chunk.data() + frame * PELORIN_FRAME_BYTES;
            // The call stops at an end frame or a bad one, and blocks counts only the frames
            // decoded before it.
            const PelorinDecodeStatus status =
                PelorinDecodeFrames(&decoder_, first, frameCount - frame, samples_.data() + written, &blocks);
            frame += blocks;
            written += blocks * PELORIN_BLOCK_SAMPLES;
            if (status == PELORIN_DECODE_END) {
                PelorinDecoderReset(&decoder_);
                // The end frame is not among blocks, so it is stepped over here; the next stream's
                // samples follow directly in samples_.
                ++frame;
            } else if (status != PELORIN_DECODE_SAMPLES) {
                const std::uint8_t* bad = chunk.data() + frame * PELORIN_FRAME_BYTES;
                throw FileError(frames_.Path(), "frame " + std::to_string(frames_.FirstFrame() + frame) + ": " +
                                                    BadFrameProblem(status, bad));
            }
        }
        if (written > 0) return {samples_.data(), written};
    }
    if (frames_.TrailingBytes() != 0) {
        throw FileError(frames_.Path(), CutShortProblem(frames_.FirstFrame(), frames_.TrailingBytes()));
    }
    return {};
}

void DecodeStreams(FrameReader& frames, const SampleSink& sink) {
    StreamDecoder decoder(frames);
    for (std::span<const std::int16_t> samples = decoder.Next(); !samples.empty(); samples = decoder.Next()) {
        sink(samples);
    }
}

TrimmedStream::TrimmedStream(FrameReader& frames, std::optional<std::uint64_t> length)
    : decoder_(frames), length_(length) {}

std::span<const std::int16_t> TrimmedStream::Next() {
    for (std::span<const std::int16_t> samples = decoder_.Next(); !samples.empty(); samples = decoder_.Next()) {
        const std::uint64_t start = decoded_;
        decoded_ += samples.size();
        if (!length_) return samples;
        // With length 30 and chunks of 56 samples, the first gives 30 and the second, starting at
        // 56, gives none. A chunk starting exactly at the length is skipped as well, as an empty
        // span would end the caller's loop.
        if (start >= *length_) continue;  // padding: decoded, checked, not kept
        return samples.first(static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), *length_ - start)));
    }
    return {};
}

}  // namespace pelorin::pipeline
