/*
 * Feeds one stream of samples to the encoder that its settings call for and passes the frames to a
 * sink. Samples wait in pending_ until a later one, or Finish, shows whether their block is the
 * last. From there they go straight to an encoder, interleaved with other streams at reference, or
 * in segments for a long sound at max. blocksGiven_ numbers the blocks for the marks, so kinds are
 * looked up before it moves on. Finish comes after the last samples: it pads the last block,
 * empties the encoder and checks the marks.
 */
#include "pipeline/core/encode_channel.h"

#include <algorithm>
#include <stdexcept>

#include "pipeline/core/interleaved_reference.h"
#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {

namespace {

constexpr std::size_t kSegmentSamples = PELORIN_QUALITY_SEGMENT_BLOCKS * PELORIN_BLOCK_SAMPLES;

BlockMarks MarksOf(const EncodeOptions& options, const std::string& path) {
    try {
        return BlockMarks(options.kinds);
    } catch (const MarkConflict& conflict) {
        throw FileError(path, conflict.what());
    }
}

}  // namespace

// options is kept by reference and read until Finish, so it must outlive the encoder. marks_ is
// built from path_, not path, which has been moved from by then.
ChannelEncoder::ChannelEncoder(const EncodeOptions& options, std::string path, FrameSink sink,
                               unsigned segmentThreads)
    : options_(options), path_(std::move(path)), sink_(std::move(sink)), segmentThreads_(segmentThreads),
      marks_(MarksOf(options, path_)) {
    if (PelorinQualityEncoderStart(&encoder_, SearchedQuality(options), options.mode) != 0) {
        throw std::invalid_argument("unknown quality setting " + std::to_string(SearchedQuality(options)));
    }
    // At reference the stream runs on this record rather than on the
    // quality encoder, whose reference setting is the same encoder block for
    // block, so that it can be interleaved with other streams.
    PelorinEncoderReset(&reference_);
    PelorinEncoderInit(&reference_, options.mode);
    if (const std::optional<Reentry>& reentry = options.reentry) {
        if (PelorinQualityEncoderSetReentry(&encoder_, reentry->firstBlock, reentry->lastOutput,
                                            reentry->secondLastOutput) != 0) {
            throw std::invalid_argument("the encoder refused a reentry at block " +
                                        std::to_string(reentry->firstBlock));
        }
        if (reentry->steeredEnd && PelorinQualityEncoderSetSectionEnd(&encoder_, *reentry->steeredEnd) != 0) {
            throw std::invalid_argument("the encoder refused a section ending before block " +
                                        std::to_string(*reentry->steeredEnd));
        }
    }
}

void ChannelEncoder::Push(std::span<const std::int16_t> samples) {
    const bool segmentable = options_.quality == PELORIN_QUALITY_MAX && options_.segmented;
    // More than one block is pending here only after Hold at reference; those samples must be
    // encoded first, so the new ones are queued behind them.
    if (!segmentable && pending_.size() <= PELORIN_BLOCK_SAMPLES) {
        EncodeStraight(samples);
        return;
    }
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    if (segmentable) {
        // Exactly one full segment still waits, as the sound may end there and then runs as one
        // serial stream.
        if (!segments_ && pending_.size() <= kSegmentSamples) return;  // maybe a one-segment sound
        SendSegments();
        return;
    }
    EncodeWholeBlocks();
}

// With at most the newest block held, that block is completed from the
// samples and the rest encoded where they are, and only what is left of them
// (the newest block again) is kept: a stream fed in chunks is not copied.
void ChannelEncoder::EncodeStraight(std::span<const std::int16_t> samples) {
    if (!pending_.empty()) {
        const std::size_t fill = std::min(samples.size(), PELORIN_BLOCK_SAMPLES - pending_.size());
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(fill));
        samples = samples.subspan(fill);
        if (samples.empty()) return;  // the held block may still be the last
        // With 20 samples held and 50 given, 8 complete the held block, which is encoded here as
        // 42 more follow it. Of those, one block is encoded in place and 14 samples are kept.
        EncodePending(1, false);
    }
    const std::size_t ready = BlocksReadyIn(samples.size());
    if (ready != 0) EncodeBlocks(samples.data(), ready, false);
    pending_.assign(samples.begin() + static_cast<std::ptrdiff_t>(ready * PELORIN_BLOCK_SAMPLES), samples.end());
}

// At reference the samples only pile up until EncodeInterleaved, a Push or Finish encodes them.
void ChannelEncoder::Hold(std::span<const std::int16_t> samples) {
    if (options_.quality != PELORIN_QUALITY_REFERENCE) {
        Push(samples);
        return;
    }
    pending_.insert(pending_.end(), samples.begin(), samples.end());
}

// The newest block waits for the next samples: only then is it known not
// to be the last, which a mark may name.
std::size_t ChannelEncoder::BlocksReadyIn(std::size_t samples) {
    // The subtraction keeps a full newest block back: 28 samples give 0 blocks, 29 give 1, 56
    // still 1 and 57 give 2.
    return samples <= PELORIN_BLOCK_SAMPLES ? 0 : (samples - 1) / PELORIN_BLOCK_SAMPLES;
}

std::size_t ChannelEncoder::ReadyBlocks() const { return BlocksReadyIn(pending_.size()); }

void ChannelEncoder::EncodeWholeBlocks() {
    if (const std::size_t ready = ReadyBlocks()) EncodePending(ready, false);
}

void ChannelEncoder::EncodeInterleaved(std::span<ChannelEncoder* const> encoders) {
    std::vector<ChannelEncoder*> together;
    for (ChannelEncoder* encoder : encoders) {
        if (encoder->options_.quality == PELORIN_QUALITY_REFERENCE) together.push_back(encoder);
    }
    if (together.empty()) return;
    std::size_t blockCount = together.front()->ReadyBlocks();
    // All streams advance by the same count, so the shortest decides: with 3 and 5 blocks ready, 3
    // of each are encoded and the other 2 stay pending.
    for (const ChannelEncoder* encoder : together) blockCount = std::min(blockCount, encoder->ReadyBlocks());
    if (blockCount == 0) return;
    std::vector<InterleavedStream> streams;
    for (ChannelEncoder* encoder : together) {
        // The streams keep pointers into kinds_, frames_ and pending_, so none of these may change
        // until the encoding below is done. A mark conflict is thrown here, before any block of
        // this round is encoded.
        encoder->kinds_ = encoder->KindsOf(blockCount, false);
        encoder->frames_.resize(blockCount * PELORIN_FRAME_BYTES);
        streams.push_back(
            {&encoder->reference_, encoder->pending_.data(), encoder->kinds_.data(), encoder->frames_.data()});
    }
    EncodeInterleavedReference(streams, blockCount);
    for (ChannelEncoder* encoder : together) {
        encoder->DropPending(blockCount);
        encoder->SendEncoded(blockCount, blockCount);
    }
}

// A segment goes once a sample past it has come, for the same reason.
void ChannelEncoder::SendSegments() {
    if (!segments_) segments_.emplace(SearchedQuality(options_), options_.mode, segmentThreads_, sink_);
    // The lead-in at the front was already given with an earlier segment, so it does not count
    // toward the next. The strict comparison leaves at least one sample past the lead-in for
    // Finish.
    while (pending_.size() - leadBlocks_ * PELORIN_BLOCK_SAMPLES > kSegmentSamples) {
        SendSegment(PELORIN_QUALITY_SEGMENT_BLOCKS, false);
    }
}

// Sends the lead-in and blockCount new blocks, then keeps the tail of what was sent as the next
// segment's lead-in. Were that lead 4 blocks, the last 112 samples sent would stay at the front of
// pending_.
void ChannelEncoder::SendSegment(std::size_t blockCount, bool endsStream) {
    const std::size_t sent = (leadBlocks_ + blockCount) * PELORIN_BLOCK_SAMPLES;
    // KindsOf covers the new blocks only and numbers them from blocksGiven_, so it runs before the
    // count is raised.
    segments_->Add({pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent)}, leadBlocks_,
                   KindsOf(blockCount, endsStream));
    blocksGiven_ += blockCount;
    const std::size_t nextLead = SegmentLeadBlocks(blocksGiven_);
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(sent - nextLead * PELORIN_BLOCK_SAMPLES));
    leadBlocks_ = nextLead;
}

void ChannelEncoder::Finish() {
    // Leaves at most the newest block pending, so the padding below then concerns a single block.
    if (!segments_) EncodeWholeBlocks();  // a sound held whole at max
    const std::size_t given = leadBlocks_ * PELORIN_BLOCK_SAMPLES;
    // False only for a sound without samples, as both routes hold back the newest block.
    const bool hasLastBlock = pending_.size() > given;
    if (hasLastBlock) {
        // The last block, padded with zeros; segmented, the blocks before it in its segment go with it.
        const std::size_t blocks = (pending_.size() - given + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
        pending_.resize(given + blocks * PELORIN_BLOCK_SAMPLES, 0);
        if (segments_) {
            SendSegment(blocks, true);
        } else {
            EncodePending(1, true);
        }
    }
    if (segments_) segments_->Finish();
    // Only now is the number of blocks final, so a mark past the end cannot be found sooner.
    CheckMarks(blocksGiven_);
    // The earlier frames have been through the sink, so the buffer can be reused, sized for the
    // most blocks the encoder can hold back.
    frames_.resize(PELORIN_QUALITY_MAX_HELD_BLOCKS * PELORIN_FRAME_BYTES);
    const std::size_t held = PelorinQualityEncoderFlush(&encoder_, frames_.data());
    sink_({frames_.data(), held * PELORIN_FRAME_BYTES});
    if (options_.endFrame) {
        std::uint8_t end[PELORIN_FRAME_BYTES];
        PelorinEncoderFin(end);
        sink_(end);
    }
}

void ChannelEncoder::EncodePending(std::size_t blockCount, bool endsStream) {
    EncodeBlocks(pending_.data(), blockCount, endsStream);
    DropPending(blockCount);
}

void ChannelEncoder::DropPending(std::size_t blockCount) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(blockCount * PELORIN_BLOCK_SAMPLES));
}

// The samples' frames go to the sink before the caller lets the samples go.
void ChannelEncoder::EncodeBlocks(const std::int16_t* samples, std::size_t blockCount, bool endsStream) {
    kinds_ = KindsOf(blockCount, endsStream);
    frames_.resize(blockCount * PELORIN_FRAME_BYTES);
    if (options_.quality == PELORIN_QUALITY_REFERENCE) {
        // Runs on the same reference_ record as EncodeInterleaved, so a stream may pass between
        // Push and Hold and keep its history.
        const InterleavedStream alone{&reference_, samples, kinds_.data(), frames_.data()};
        EncodeInterleavedReference({&alone, 1}, blockCount);
        SendEncoded(blockCount, blockCount);
        return;
    }
    // The encoder may hold blocks back (max looks ahead) and write fewer.
    const std::size_t decided =
        PelorinQualityEncoderWrite(&encoder_, samples, blockCount, kinds_.data(), frames_.data());
    SendEncoded(blockCount, decided);
}

void ChannelEncoder::SendEncoded(std::size_t blockCount, std::size_t decided) {
    // Counts the blocks given, not those decided: marks go by position in the sound, and blocks
    // the encoder still holds have had their kinds looked up.
    blocksGiven_ += blockCount;
    sink_({frames_.data(), decided * PELORIN_FRAME_BYTES});
}

std::vector<BlockKind> ChannelEncoder::KindsOf(std::size_t blockCount, bool endsStream) const {
    std::vector<BlockKind> kinds(blockCount, PELORIN_KIND_FLAGS_00);
    if (marks_.Empty()) return kinds;
    for (std::size_t i = 0; i < blockCount; ++i) {
        try {
            // With 10 blocks given and 3 asked for, these are blocks 10, 11 and 12, and only 12
            // can count as the last, when endsStream is set.
            kinds[i] = marks_.KindOf(blocksGiven_ + i, endsStream && i + 1 == blockCount);
        } catch (const MarkConflict& conflict) {
            throw FileError(path_, conflict.what());
        }
    }
    return kinds;
}

void ChannelEncoder::CheckMarks(std::size_t blockCount) const {
    if (marks_.Empty()) return;
    // Without blocks even a mark that gives no number has nothing to name; returning here also
    // keeps blockCount - 1 below from wrapping around.
    if (blockCount == 0) throw FileError(path_, "a block kind names a block, but the sound has no samples");
    const std::optional<std::size_t> highest = marks_.HighestBlock();
    // Blocks count from 0, so in a sound of 5 blocks a mark on 4 passes and one on 5 is refused.
    if (!highest || *highest < blockCount) return;
    throw FileError(path_, "a block kind names block " + std::to_string(*highest) + ", but the sound has " +
                               std::to_string(blockCount) + " blocks (0 to " + std::to_string(blockCount - 1) + ")");
}

// The channel is given the member options_, as it keeps a reference and the parameter ends with
// this call. The sink captures this, so the object must stay where it was built.
GatheredChannel::GatheredChannel(EncodeOptions options, std::string path)
    : options_(std::move(options)),
      channel_(options_, std::move(path), [this](std::span<const std::uint8_t> some) {
          frames_.insert(frames_.end(), some.begin(), some.end());
      }) {}

void GatheredChannel::Push(std::span<const std::int16_t> samples) {
    channel_.Push(samples);
    // Added after the push, so samples whose push threw are not counted.
    samples_ += samples.size();
}

}  // namespace pelorin::pipeline
