/*
 * Turns one channel's samples into frames, block by block, and passes them to a sink. Push gathers
 * samples in pending_ and encodes whole blocks but holds the newest back; Finish pads and encodes
 * that one, checks the marks, flushes the encoder and adds the end frame if asked. Both go through
 * EncodeBlocks, which picks kinds with KindOf and advances blocksGiven_, the number of the next
 * block. Finish must come once, after the last Push.
 */
#include "encode_channel.h"

#include <algorithm>
#include <stdexcept>

#include "tool_error.h"

namespace pelorin::tool {

// options_ is a reference, so the caller's options must outlive this object.
ChannelEncoder::ChannelEncoder(const EncodeOptions& options, std::string path, FrameSink sink)
    : options_(options), path_(std::move(path)), sink_(std::move(sink)) {
    if (PelorinQualityEncoderStart(&encoder_, options.quality, options.mode) != 0) {
        throw std::invalid_argument("unknown quality setting " + std::to_string(options.quality));
    }
    for (std::size_t i = 0; i < options.kinds.size(); ++i) {
        const KindMark& mark = options.kinds[i];
        if (mark.block) {
            // Assignment, not insertion, lets a later mark of the same block replace the earlier
            // one.
            marked_[*mark.block] = {i, mark.kind};
        } else {
            lastMark_ = {{i, mark.kind}};
        }
    }
}

BlockKind ChannelEncoder::KindOf(std::size_t block, bool last) const {
    const auto found = marked_.find(block);
    std::optional<std::pair<std::size_t, BlockKind>> mark;
    if (found != marked_.end()) mark = found->second;
    // The last block can be named both by number and as the last. With ten blocks, a last mark at
    // position 0 and a mark of block 9 at position 1, the numbered one wins; in the other order
    // the last mark does.
    if (last && lastMark_ && (!mark || lastMark_->first > mark->first)) mark = lastMark_;
    return mark ? mark->second : static_cast<BlockKind>(PELORIN_KIND_FLAGS_00);
}

void ChannelEncoder::Push(std::span<const std::int16_t> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    // The newest block waits for the next samples: only then is it known
    // not to be the last, which a mark may name.
    if (pending_.size() <= PELORIN_BLOCK_SAMPLES) return;
    // Subtracting 1 keeps 1 to 28 samples back: 56 pending encode one block and leave 28, 57
    // encode two and leave 1.
    EncodeBlocks((pending_.size() - 1) / PELORIN_BLOCK_SAMPLES, false);
}

void ChannelEncoder::Finish() {
    // Push leaves at least one sample once it has been given any, so pending_ is empty here only
    // for a sound without samples.
    const bool hasLastBlock = !pending_.empty();
    if (hasLastBlock) {
        pending_.resize(PELORIN_BLOCK_SAMPLES, 0);
        EncodeBlocks(1, true);
    }
    // The block count is final only now, so marks past the end cannot be refused sooner.
    CheckMarks(blocksGiven_);
    frames_.resize(PELORIN_QUALITY_MAX_HELD_BLOCKS * PELORIN_FRAME_BYTES);
    const std::size_t held = PelorinQualityEncoderFlush(&encoder_, frames_.data());
    sink_({frames_.data(), held * PELORIN_FRAME_BYTES});
    if (options_.endFrame) {
        std::uint8_t end[PELORIN_FRAME_BYTES];
        PelorinEncoderFin(end);
        sink_(end);
    }
}

// pending_ must hold at least blockCount whole blocks, which Push ensures by its division and
// Finish by padding.
void ChannelEncoder::EncodeBlocks(std::size_t blockCount, bool endsStream) {
    kinds_.resize(blockCount);
    for (std::size_t i = 0; i < blockCount; ++i) {
        kinds_[i] = KindOf(blocksGiven_ + i, endsStream && i + 1 == blockCount);
    }
    frames_.resize(blockCount * PELORIN_FRAME_BYTES);
    // The encoder may hold blocks back (max looks ahead) and write fewer.
    const std::size_t decided =
        PelorinQualityEncoderWrite(&encoder_, pending_.data(), blockCount, kinds_.data(), frames_.data());
    // This counts blocks given to the encoder, not frames received, so block numbers stay right
    // while the encoder holds some back. It moves on only after the kinds are chosen.
    blocksGiven_ += blockCount;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(blockCount * PELORIN_BLOCK_SAMPLES));
    sink_({frames_.data(), decided * PELORIN_FRAME_BYTES});
}

void ChannelEncoder::CheckMarks(std::size_t blockCount) const {
    if (options_.kinds.empty()) return;
    if (blockCount == 0) throw FileError(path_, "--kind names a block, but the sound has no samples");
    // The map is sorted, so testing the highest block covers the rest. Numbers start at 0: with 10
    // blocks, a mark of block 9 passes and one of block 10 is refused.
    if (marked_.empty() || marked_.rbegin()->first < blockCount) return;
    const std::size_t block = marked_.rbegin()->first;
    throw FileError(path_, "--kind names block " + std::to_string(block) + ", but the sound has " +
                               std::to_string(blockCount) + " blocks (0 to " + std::to_string(blockCount - 1) + ")");
}

}  // namespace pelorin::tool
