#include "pipeline/core/encode_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "format/frame_layout.h"
#include "pipeline/core/snr.h"

namespace pelorin::pipeline {
namespace {

// Whether a block of these energies (error above 0) decodes below
// kPoorBlockSnrDb. A logarithm and a division a block cost more than the
// rest of its measure, so both are taken only for a ratio within a hair of
// the threshold's, where the logarithm's rounding decides as it always has.
bool Poor(double signal, double error) {
    static const double threshold = std::pow(10.0, kPoorBlockSnrDb / 10.0);
    static const double below = threshold * (1 - 1e-9);
    static const double above = threshold * (1 + 1e-9);
    if (signal < below * error) return true;
    if (signal > above * error) return false;
    return pipeline::SnrDb(signal, error) < kPoorBlockSnrDb;
}

// The decoder's chain, one sample after the other, is what a measure costs:
// a chunk's frames are decoded as the kernel's chains of stretches side by
// side, each but the first from a guessed history (the samples the encoder
// was given just before it, which the decoded ones follow closely). Once the
// stretch before has its true end, a stretch whose guess was wrong is
// decoded again from its start only until its samples meet those of the
// guess: from two equal samples on, the decoder's history and so everything
// after is the same. Whatever the guesses, the samples are the decoder's own.
// Fewer blocks than this a stretch are decoded as one chain.
constexpr std::size_t kLeastStretchBlocks = 32;
// Frames decoded and compared at a time, about 57 KB of samples, which the
// comparison finds in the cache.
constexpr std::size_t kWindowBlocks = 1024;

using measure::BlockSums;
using measure::StepsOf;
using measure::Stretch;
using measure::TapsOf;

// One chain over blocks, from (last, secondLast), into out (the samples
// of block 0 first). With meet, it stops once two of its samples in a row
// equal those out already holds.
void DecodeChain(const std::uint8_t* frames, std::size_t firstBlock, std::size_t blocks, std::int32_t last,
                 std::int32_t secondLast, std::int16_t* out, bool meet) {
    bool metBefore = false;
    std::int32_t steps[PELORIN_BLOCK_SAMPLES];
    for (std::size_t block = firstBlock; block < firstBlock + blocks; ++block) {
        const std::uint8_t* frame = frames + block * PELORIN_FRAME_BYTES;
        StepsOf(frame, steps);
        const PredictionTaps& taps = TapsOf(frame);
        std::int16_t* blockOut = out + block * PELORIN_BLOCK_SAMPLES;
        for (std::size_t n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            const std::int32_t output = ReconstructSample(taps, steps[n], last, secondLast);
            const bool met = meet && output == blockOut[n];
            if (met && metBefore) return;
            metBefore = met;
            blockOut[n] = static_cast<std::int16_t>(output);
            secondLast = last;
            last = output;
        }
    }
}

}  // namespace

EncodeMeasure::EncodeMeasure(const measure::MeasureKernel& kernel) : kernel_(kernel) { PelorinDecoderReset(&decoder_); }

void EncodeMeasure::Encoded(std::span<const std::int16_t> samples) {
    // The matched front is dropped only once it is the larger part, so that
    // each sample is moved at most once on average.
    if (waitingStart_ > 0 && waitingStart_ >= waiting_.size() - waitingStart_) {
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(waitingStart_));
        waitingStart_ = 0;
    }
    waiting_.insert(waiting_.end(), samples.begin(), samples.end());
}

void EncodeMeasure::Frames(std::span<const std::uint8_t> frames) {
    if (ended_) return;
    // The block frames up to the end frame; the encoder writes no bad frame,
    // but one would end the measure as the end frame does.
    std::size_t count = 0;
    for (; count < frames.size() / PELORIN_FRAME_BYTES; ++count) {
        const FrameHeader header = UnpackHeader(frames.data() + count * PELORIN_FRAME_BYTES);
        if (header.flags == kEndFrameFlags || header.predictor >= kPredictorCount || header.shift > kMaxShift) {
            ended_ = true;
            break;
        }
    }
    // A window at a time, so that what it decodes stays in the cache.
    for (std::size_t first = 0; first < count; first += kWindowBlocks) {
        const std::size_t blocks = std::min(kWindowBlocks, count - first);
        Decode(frames.data() + first * PELORIN_FRAME_BYTES, blocks);
        // The zeros that pad the last block have no samples to be compared with.
        const std::size_t compared = std::min(blocks * PELORIN_BLOCK_SAMPLES, waiting_.size() - waitingStart_);
        sums_.resize(blocks);
        const std::uint32_t peak = kernel_.sums(waiting_.data() + waitingStart_, decoded_.data(), compared, sums_.data());
        peakError_ = std::max(peakError_, static_cast<int>(peak));
        for (std::size_t block = 0; block * PELORIN_BLOCK_SAMPLES < compared; ++block) {
            CompareBlock(sums_[block],
                         std::min<std::size_t>(PELORIN_BLOCK_SAMPLES, compared - block * PELORIN_BLOCK_SAMPLES));
        }
        decoder_.lastOutput = decoded_[blocks * PELORIN_BLOCK_SAMPLES - 1];
        decoder_.secondLastOutput = decoded_[blocks * PELORIN_BLOCK_SAMPLES - 2];
    }
}

void EncodeMeasure::Decode(const std::uint8_t* frames, std::size_t count) {
    decoded_.resize(count * PELORIN_BLOCK_SAMPLES);
    const std::int32_t last = decoder_.lastOutput;
    const std::int32_t secondLast = decoder_.secondLastOutput;
    // The widest kernel whose stretches are long enough.
    const measure::MeasureKernel* kernel = &kernel_;
    while (kernel->narrower != nullptr && count / kernel->chains < kLeastStretchBlocks) kernel = kernel->narrower;
    const std::size_t chains = kernel->chains;
    const std::size_t each = count / chains;
    if (each < kLeastStretchBlocks) {
        DecodeChain(frames, 0, count, last, secondLast, decoded_.data(), false);
        return;
    }
    // The last stretch also takes the blocks left over, after the others.
    Stretch stretches[measure::kMostChains];
    for (std::size_t c = 0; c < chains; ++c) {
        const std::size_t firstBlock = c * each;
        const std::size_t before = waitingStart_ + firstBlock * PELORIN_BLOCK_SAMPLES;  // in waiting_
        const auto given = [&](std::size_t back) -> std::int32_t {
            return before >= back && before - back < waiting_.size() ? waiting_[before - back] : 0;
        };
        stretches[c] = c == 0 ? Stretch{0, each, last, secondLast} : Stretch{firstBlock, each, given(1), given(2)};
    }
    kernel->decodeSideBySide(frames, stretches, decoded_.data());
    const Stretch& final = stretches[chains - 1];
    const std::size_t rest = count - chains * each;
    if (rest > 0) {
        const std::size_t end = (final.firstBlock + each) * PELORIN_BLOCK_SAMPLES;
        DecodeChain(frames, final.firstBlock + each, rest, decoded_[end - 1], decoded_[end - 2], decoded_.data(),
                    false);
    }
    // Each stretch's true history is the end of the one before, once that is right.
    for (std::size_t c = 1; c < chains; ++c) {
        const std::size_t start = stretches[c].firstBlock * PELORIN_BLOCK_SAMPLES;
        const std::int32_t trueLast = decoded_[start - 1];
        const std::int32_t trueSecondLast = decoded_[start - 2];
        if (trueLast == stretches[c].last && trueSecondLast == stretches[c].secondLast) continue;
        const std::size_t blocks = c + 1 == chains ? each + rest : each;
        DecodeChain(frames, stretches[c].firstBlock, blocks, trueLast, trueSecondLast, decoded_.data(), true);
    }
}

// The energies are sums of squares of 16-bit values, whole numbers far
// below 2^53: summed in integers they are the very doubles a sum in
// floating point gives, in any order, which lets a block's sums run in
// vector lanes.
void EncodeMeasure::CompareBlock(const measure::BlockSums& sums, std::size_t count) {
    const auto signal = static_cast<double>(sums.signal);
    const auto error = static_cast<double>(sums.error);
    waitingStart_ += count;
    signalEnergy_ += signal;
    errorEnergy_ += error;
    if (signal < kAudibleBlockRms * kAudibleBlockRms * static_cast<double>(count)) return;
    ++judgedBlocks_;
    if (error > 0 && Poor(signal, error)) ++poorBlocks_;
}

double EncodeMeasure::SnrDb() const { return pipeline::SnrDb(signalEnergy_, errorEnergy_); }

}  // namespace pelorin::pipeline
