// Encoding one stream with its settings, the one place where the pipeline
// drives an encoder: every channel of every file the command encodes goes
// through a ChannelEncoder, whatever the rest of the command does, and so may
// a door without sound files (it needs the library and the standard library
// only). The segment policy at max lives here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/core/block_marks.h"
#include "pelorin.h"
#include "pipeline/core/segment_encoding.h"

namespace pelorin::pipeline {

// Where a player that repeats a section enters its first block again: the
// last two samples it decoded, at the end of the section's last block.
struct Reentry {
    std::size_t firstBlock = 0;
    std::int16_t lastOutput = 0;
    std::int16_t secondLastOutput = 0;
    // When the section's end is steered toward that history: one past the
    // section's last block.
    std::optional<std::size_t> steeredEnd;
    bool operator==(const Reentry&) const = default;
};

struct EncodeOptions {
    WeightingMode mode = PELORIN_WEIGHTING_EQUAL;
    PelorinQuality quality = PELORIN_QUALITY_REFERENCE;
    // At high and max, the search puts the noise where the sound masks it
    // (PELORIN_QUALITY_NOISE_SHAPING); the doors refuse it at reference.
    bool noiseShaping = false;
    std::vector<KindMark> kinds;  // two different kinds for one block are refused
    bool endFrame = true;
    // At high and max, the section's first blocks are chosen to decode well
    // from this history too.
    std::optional<Reentry> reentry;
    // At max, whether a long sound may be encoded in segments; a sound with
    // a reentry is not, as the segments know nothing of it.
    bool segmented = true;
};

// The quality the library is given: the setting, with noise shaping when
// the options ask for it.
inline PelorinQuality SearchedQuality(const EncodeOptions& options) {
    return options.noiseShaping ? options.quality | PELORIN_QUALITY_NOISE_SHAPING : options.quality;
}

// One channel as one stream, fed in chunks of any size: whole blocks of 28
// samples, the last one padded with zeros, then the end frame unless the
// options say not. Frames go to the sink as the encoder decides them, so
// memory stays the same whatever the length. Blocks that no mark names get
// kind 0.
//
// At max, a sound longer than one segment (PELORIN_QUALITY_SEGMENT_BLOCKS
// blocks) is encoded in the library's fixed segments, on up to
// segmentThreads threads: its frames depend on the sound only, never on the
// thread count. A shorter sound, or one the options keep serial, is one
// serial stream, as at the other settings; until a sound is known to be longer, up
// to one segment of it is held.
class ChannelEncoder {
public:
    using FrameSink = std::function<void(std::span<const std::uint8_t>)>;

    // path names the input in errors.
    ChannelEncoder(const EncodeOptions& options, std::string path, FrameSink sink, unsigned segmentThreads = 1);

    void Push(std::span<const std::int16_t> samples);
    // At reference, takes samples as Push does but leaves their blocks to
    // EncodeInterleaved, so that several streams go through the encoder
    // interleaved. Elsewhere the same as Push.
    void Hold(std::span<const std::int16_t> samples);
    // The blocks held by every one of encoders, as many as all of them
    // have, encoded interleaved: the frames are those each gets alone.
    // Every sink is called, in order, once all are encoded, so a sink that
    // throws leaves the later ones' frames unsent: give each sink that must
    // not stop the others a way to keep its failure.
    static void EncodeInterleaved(std::span<ChannelEncoder* const> encoders);
    // Samples given and not yet encoded.
    std::size_t HeldSamples() const { return pending_.size(); }
    // Encodes the last block and what the encoder still holds. A mark past
    // the last block, or two kinds for the last block, is a FileError, and
    // the frames sent so far are void.
    void Finish();

private:
    static std::size_t BlocksReadyIn(std::size_t samples);
    std::size_t ReadyBlocks() const;
    void EncodeStraight(std::span<const std::int16_t> samples);
    void EncodeWholeBlocks();
    void EncodePending(std::size_t blockCount, bool endsStream);
    void DropPending(std::size_t blockCount);
    void EncodeBlocks(const std::int16_t* samples, std::size_t blockCount, bool endsStream);
    // blockCount blocks are encoded, and the first decided of them in frames_.
    void SendEncoded(std::size_t blockCount, std::size_t decided);
    void SendSegments();
    void SendSegment(std::size_t blockCount, bool endsStream);
    std::vector<BlockKind> KindsOf(std::size_t blockCount, bool endsStream) const;
    void CheckMarks(std::size_t blockCount) const;

    const EncodeOptions& options_;
    std::string path_;
    FrameSink sink_;
    PelorinQualityEncoder encoder_;
    PelorinEncoder reference_{};  // at reference, the stream's encoder, which can run beside others
    unsigned segmentThreads_;
    std::optional<SegmentEncoding> segments_;  // once the sound is known to be longer than a segment
    std::vector<std::int16_t> pending_;  // samples not yet given to the encoder, after the lead-in if segmented
    std::size_t leadBlocks_ = 0;         // blocks at the front of pending_ already given, the next lead-in
    std::vector<BlockKind> kinds_;
    std::vector<std::uint8_t> frames_;
    std::size_t blocksGiven_ = 0;
    BlockMarks marks_;
};

// A ChannelEncoder that keeps its options and gathers its frames, for a door
// that hands frames over a call at a time (Python's encode and Encoder, the
// page's serial encode) rather than to a sink of its own.
class GatheredChannel {
public:
    // path names the input in errors, as for ChannelEncoder.
    explicit GatheredChannel(EncodeOptions options, std::string path = "");
    GatheredChannel(const GatheredChannel&) = delete;
    GatheredChannel& operator=(const GatheredChannel&) = delete;

    void Push(std::span<const std::int16_t> samples);
    void Finish() { channel_.Finish(); }
    // The frames decided since the last ClearFrames or TakeFrames.
    std::span<const std::uint8_t> Frames() const { return frames_; }
    void ClearFrames() { frames_.clear(); }
    std::vector<std::uint8_t> TakeFrames() { return std::exchange(frames_, {}); }
    std::size_t SamplesGiven() const { return samples_; }

private:
    EncodeOptions options_;  // before channel_, which keeps a reference to it
    std::vector<std::uint8_t> frames_;
    ChannelEncoder channel_;
    std::size_t samples_ = 0;
};

}  // namespace pelorin::pipeline
