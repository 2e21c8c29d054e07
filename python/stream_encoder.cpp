#include "stream_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace pelorin::python {
namespace {

// Kinds are handed to the library a slice at a time, so that no buffer grows
// with the sound.
constexpr std::size_t kKindSlice = 4096;

}  // namespace

StreamEncoder::StreamEncoder(PelorinQuality quality, WeightingMode mode, BlockKindMap kinds, bool endFrame)
    : kinds_(std::move(kinds)), endFrame_(endFrame) {
    if (PelorinQualityEncoderStart(&encoder_, quality, mode) != 0) {
        throw std::invalid_argument("the library refused the quality or the mode");
    }
}

std::size_t StreamEncoder::MaxEncodeBytes(std::size_t count) const {
    return ((waitingCount_ + count) / PELORIN_BLOCK_SAMPLES) * PELORIN_FRAME_BYTES;
}

std::size_t StreamEncoder::WriteBlocks(const std::int16_t* samples, std::size_t blockCount, std::uint8_t* frames) {
    std::size_t written = 0;
    for (std::size_t done = 0; done < blockCount;) {
        const std::size_t slice = std::min(kKindSlice, blockCount - done);
        BlockKind kinds[kKindSlice];
        for (std::size_t block = 0; block < slice; ++block) kinds[block] = kinds_[blocksWritten_ + block];
        const BlockKind* sliceKinds = kinds_.Empty() ? nullptr : kinds;
        written += PelorinQualityEncoderWrite(&encoder_, samples + done * PELORIN_BLOCK_SAMPLES, slice, sliceKinds,
                                              frames + written * PELORIN_FRAME_BYTES);
        blocksWritten_ += slice;
        done += slice;
    }
    return written * PELORIN_FRAME_BYTES;
}

std::size_t StreamEncoder::Encode(const std::int16_t* samples, std::size_t count, std::uint8_t* frames) {
    std::size_t written = 0;
    if (waitingCount_ > 0) {
        const std::size_t taken = std::min(count, PELORIN_BLOCK_SAMPLES - waitingCount_);
        std::copy(samples, samples + taken, waiting_ + waitingCount_);
        waitingCount_ += taken;
        samples += taken;
        count -= taken;
        if (waitingCount_ < PELORIN_BLOCK_SAMPLES) return 0;
        written += WriteBlocks(waiting_, 1, frames);
        waitingCount_ = 0;
    }
    const std::size_t wholeBlocks = count / PELORIN_BLOCK_SAMPLES;
    written += WriteBlocks(samples, wholeBlocks, frames + written);
    waitingCount_ = count - wholeBlocks * PELORIN_BLOCK_SAMPLES;
    std::copy(samples + wholeBlocks * PELORIN_BLOCK_SAMPLES, samples + count, waiting_);
    return written;
}

std::size_t StreamEncoder::Finish(std::uint8_t* frames) {
    std::size_t written = 0;
    if (waitingCount_ > 0) {
        std::fill(waiting_ + waitingCount_, waiting_ + PELORIN_BLOCK_SAMPLES, std::int16_t{0});
        written += WriteBlocks(waiting_, 1, frames);
        waitingCount_ = 0;
    }
    written += PelorinQualityEncoderFlush(&encoder_, frames + written) * PELORIN_FRAME_BYTES;
    if (endFrame_) {
        PelorinEncoderFin(frames + written);
        written += PELORIN_FRAME_BYTES;
    }
    return written;
}

}  // namespace pelorin::python
