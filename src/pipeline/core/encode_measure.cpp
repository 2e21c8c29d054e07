#include "pipeline/core/encode_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "format/frame_layout.h"
#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"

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
    return 10.0 * std::log10(signal / error) < kPoorBlockSnrDb;
}

// The decoder's chain, one sample after the other, is what a measure costs:
// a chunk's frames are decoded as kChains stretches side by side, each but
// the first from a guessed history (the samples the encoder was given just
// before it, which the decoded ones follow closely). Once the stretch before
// has its true end, a stretch whose guess was wrong is decoded again from
// its start only until its samples meet those of the guess: from two equal
// samples on, the decoder's history and so everything after is the same.
// Whatever the guesses, the samples are the decoder's own.
#if defined(__SSE2__) || defined(_M_X64)
constexpr std::size_t kChains = 8;  // two vectors of four
#else
constexpr std::size_t kChains = 4;
#endif
// Fewer blocks than this a stretch are decoded as one chain.
constexpr std::size_t kLeastStretchBlocks = 32;
// Frames decoded and compared at a time, about 57 KB of samples, which the
// comparison finds in the cache.
constexpr std::size_t kWindowBlocks = 1024;

struct Stretch {
    std::size_t firstBlock;
    std::size_t blocks;
    std::int32_t last;  // the history it starts from
    std::int32_t secondLast;
};

const PredictionTaps& TapsOf(const std::uint8_t* frame) { return PredictorTaps[UnpackHeader(frame).predictor]; }

// The steps of a frame's 28 codes; they do not depend on the history.
void StepsOf(const std::uint8_t* frame, std::int32_t* steps) {
    int codes[PELORIN_BLOCK_SAMPLES];
    UnpackCodes(frame, codes);
    const int shift = UnpackHeader(frame).shift;
    for (std::size_t n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) steps[n] = CodeStep(codes[n], shift);
}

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

#if defined(__SSE2__) || defined(_M_X64)
// A frame's 28 steps as 16-bit lanes, eight a vector, the last vector's
// upper four zeros. A code moved to the top four bits of a 16-bit lane is
// code * 4096 exactly, and its arithmetic shift is CodeStep's.
void StepLanes(const std::uint8_t* frame, __m128i (&lanes)[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xF0));
    // The 14 code bytes, then two zeros.
    const __m128i bytes = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame)), 2);
    const __m128i earlier = _mm_and_si128(_mm_slli_epi16(bytes, 4), top);  // each byte's low nibble
    const __m128i later = _mm_and_si128(bytes, top);
    const __m128i first = _mm_unpacklo_epi8(earlier, later);  // codes 0 to 15, each at a byte's top
    const __m128i second = _mm_unpackhi_epi8(earlier, later);  // codes 16 to 27, then zeros
    const __m128i shift = _mm_cvtsi32_si128(UnpackHeader(frame).shift);
    lanes[0] = _mm_sra_epi16(_mm_unpacklo_epi8(zero, first), shift);
    lanes[1] = _mm_sra_epi16(_mm_unpackhi_epi8(zero, first), shift);
    lanes[2] = _mm_sra_epi16(_mm_unpacklo_epi8(zero, second), shift);
    lanes[3] = _mm_sra_epi16(_mm_unpackhi_epi8(zero, second), shift);
}

// Four chains in the lanes of a vector. The prediction k0 * y1 + k1 * y2 of
// each is one multiply-add of 16-bit pairs (pmaddwd), and the clamp to 16
// bits is the saturation of packing 32-bit lanes to 16 (packssdw), so a step
// of four samples is a chain of six instructions.
struct ChainLanes {
    __m128i history;   // y1, y2 of each chain, as 16-bit pairs
    __m128i previous;  // y1 of each chain in the low four 16-bit lanes
    __m128i taps;      // k0, k1 of each chain's block, as 16-bit pairs
    alignas(16) std::int32_t steps[PELORIN_BLOCK_SAMPLES][4];
    std::int16_t* out[4];

    void Start(const Stretch* stretches) {
        alignas(16) std::int16_t pairs[8];
        alignas(16) std::int16_t lasts[8] = {};
        for (int c = 0; c < 4; ++c) {
            pairs[2 * c] = static_cast<std::int16_t>(stretches[c].last);
            pairs[2 * c + 1] = static_cast<std::int16_t>(stretches[c].secondLast);
            lasts[c] = static_cast<std::int16_t>(stretches[c].last);
        }
        history = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs));
        previous = _mm_load_si128(reinterpret_cast<const __m128i*>(lasts));
    }

    void Place(const std::uint8_t* frames, const Stretch* stretches, std::size_t offset, std::int16_t* decoded) {
        alignas(16) std::int16_t pairs[8];
        __m128i chainSteps[4][4];
        for (int c = 0; c < 4; ++c) {
            const std::size_t block = stretches[c].firstBlock + offset;
            const std::uint8_t* frame = frames + block * PELORIN_FRAME_BYTES;
            const PredictionTaps& chainTaps = TapsOf(frame);
            pairs[2 * c] = static_cast<std::int16_t>(chainTaps.k0);
            pairs[2 * c + 1] = static_cast<std::int16_t>(chainTaps.k1);
            StepLanes(frame, chainSteps[c]);
            out[c] = decoded + block * PELORIN_BLOCK_SAMPLES;
        }
        taps = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs));
        // Turned from four chains of 28 steps into 28 steps of four chains:
        // each pair of unpacks leaves two samples' steps of the four chains.
        const auto store = [this](int n, __m128i twoSamples) {
            _mm_store_si128(reinterpret_cast<__m128i*>(steps[n]),
                            _mm_srai_epi32(_mm_unpacklo_epi16(twoSamples, twoSamples), 16));
            _mm_store_si128(reinterpret_cast<__m128i*>(steps[n + 1]),
                            _mm_srai_epi32(_mm_unpackhi_epi16(twoSamples, twoSamples), 16));
        };
        for (int group = 0; group < 4; ++group) {
            const __m128i firstPair = _mm_unpacklo_epi16(chainSteps[0][group], chainSteps[1][group]);
            const __m128i secondPair = _mm_unpacklo_epi16(chainSteps[2][group], chainSteps[3][group]);
            store(8 * group, _mm_unpacklo_epi32(firstPair, secondPair));
            store(8 * group + 2, _mm_unpackhi_epi32(firstPair, secondPair));
            if (group == 3) break;  // samples 28 to 31 are the frame's padding
            const __m128i thirdPair = _mm_unpackhi_epi16(chainSteps[0][group], chainSteps[1][group]);
            const __m128i fourthPair = _mm_unpackhi_epi16(chainSteps[2][group], chainSteps[3][group]);
            store(8 * group + 4, _mm_unpacklo_epi32(thirdPair, fourthPair));
            store(8 * group + 6, _mm_unpackhi_epi32(thirdPair, fourthPair));
        }
    }

    void Step(int n) {
        const __m128i rounding = _mm_set1_epi32(32);
        const __m128i prediction = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(history, taps), rounding), 6);
        const __m128i sum = _mm_add_epi32(prediction, _mm_load_si128(reinterpret_cast<const __m128i*>(steps[n])));
        const __m128i output = _mm_packs_epi32(sum, sum);
        history = _mm_unpacklo_epi16(output, previous);
        previous = output;
        out[0][n] = static_cast<std::int16_t>(_mm_extract_epi16(output, 0));
        out[1][n] = static_cast<std::int16_t>(_mm_extract_epi16(output, 1));
        out[2][n] = static_cast<std::int16_t>(_mm_extract_epi16(output, 2));
        out[3][n] = static_cast<std::int16_t>(_mm_extract_epi16(output, 3));
    }
};

// kChains stretches of equal length in lock step, each from its own history:
// two vectors, so that the latency of one covers the other's.
void DecodeSideBySide(const std::uint8_t* frames, const Stretch (&stretches)[kChains], std::int16_t* out) {
    ChainLanes first;
    ChainLanes second;
    first.Start(stretches);
    second.Start(stretches + 4);
    for (std::size_t offset = 0; offset < stretches[0].blocks; ++offset) {
        first.Place(frames, stretches, offset, out);
        second.Place(frames, stretches + 4, offset, out);
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            first.Step(n);
            second.Step(n);
        }
    }
}
#else
// One step of one chain: the histories stay in registers, written out by
// hand for each chain, as a loop over chains kept them in memory and put a
// store and a load on every chain's step.
struct Chain {
    std::int32_t last;
    std::int32_t secondLast;
    const PredictionTaps* taps;
    std::int32_t steps[PELORIN_BLOCK_SAMPLES];
    std::int16_t* out;

    void Step(std::size_t n) {
        const std::int32_t output = ReconstructSample(*taps, steps[n], last, secondLast);
        out[n] = static_cast<std::int16_t>(output);
        secondLast = last;
        last = output;
    }
};

// kChains stretches of equal length in lock step, each from its own history.
void DecodeSideBySide(const std::uint8_t* frames, const Stretch (&stretches)[kChains], std::int16_t* out) {
    static_assert(kChains == 4, "the chains are written out one by one");
    Chain a{stretches[0].last, stretches[0].secondLast, nullptr, {}, nullptr};
    Chain b{stretches[1].last, stretches[1].secondLast, nullptr, {}, nullptr};
    Chain c{stretches[2].last, stretches[2].secondLast, nullptr, {}, nullptr};
    Chain d{stretches[3].last, stretches[3].secondLast, nullptr, {}, nullptr};
    const auto place = [&](Chain& chain, const Stretch& stretch, std::size_t offset) {
        const std::size_t block = stretch.firstBlock + offset;
        const std::uint8_t* frame = frames + block * PELORIN_FRAME_BYTES;
        chain.taps = &TapsOf(frame);
        StepsOf(frame, chain.steps);
        chain.out = out + block * PELORIN_BLOCK_SAMPLES;
    };
    for (std::size_t offset = 0; offset < stretches[0].blocks; ++offset) {
        place(a, stretches[0], offset);
        place(b, stretches[1], offset);
        place(c, stretches[2], offset);
        place(d, stretches[3], offset);
        for (std::size_t n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            a.Step(n);
            b.Step(n);
            c.Step(n);
            d.Step(n);
        }
    }
}
#endif

struct BlockSums {
    std::uint64_t signal = 0;  // of the original samples' squares
    std::uint64_t error = 0;   // of the squares of decoded minus original
    std::uint32_t peak = 0;    // the largest difference
};

void AddSums(const std::int16_t* original, const std::int16_t* decoded, std::size_t count, BlockSums& sums) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t sample = original[i];
        const auto miss = static_cast<std::uint32_t>(std::abs(decoded[i] - sample));
        sums.signal += static_cast<std::uint32_t>(sample * sample);
        sums.error += static_cast<std::uint64_t>(miss) * miss;
        sums.peak = std::max(sums.peak, miss);
    }
}

#if defined(__SSE2__) || defined(_M_X64)
// Eight samples a step. A sum of two squares of 16-bit samples (pmaddwd)
// reaches 2^31 only for two of -32768, which as an unsigned lane it holds;
// differences take 17 bits, so they are squared as 32-bit lanes into 64.
BlockSums WideSumsOf(const std::int16_t* original, const std::int16_t* decoded, std::size_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i signal = zero;
    __m128i error = zero;
    __m128i peak = zero;
    const auto add = [&](__m128i given, __m128i out) {
        const __m128i squares = _mm_madd_epi16(given, given);
        signal = _mm_add_epi64(signal, _mm_add_epi64(_mm_unpacklo_epi32(squares, zero),
                                                     _mm_unpackhi_epi32(squares, zero)));
        for (int half = 0; half < 2; ++half) {
            const __m128i wideGiven = _mm_srai_epi32(half == 0 ? _mm_unpacklo_epi16(given, given)
                                                               : _mm_unpackhi_epi16(given, given), 16);
            const __m128i wideOut = _mm_srai_epi32(half == 0 ? _mm_unpacklo_epi16(out, out)
                                                             : _mm_unpackhi_epi16(out, out), 16);
            const __m128i difference = _mm_sub_epi32(wideOut, wideGiven);
            const __m128i sign = _mm_srai_epi32(difference, 31);
            const __m128i miss = _mm_sub_epi32(_mm_xor_si128(difference, sign), sign);
            error = _mm_add_epi64(error, _mm_mul_epu32(miss, miss));
            const __m128i odd = _mm_srli_epi64(miss, 32);
            error = _mm_add_epi64(error, _mm_mul_epu32(odd, odd));
            const __m128i larger = _mm_cmpgt_epi32(miss, peak);
            peak = _mm_or_si128(_mm_and_si128(larger, miss), _mm_andnot_si128(larger, peak));
        }
    };
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(original + i)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(decoded + i)));
    }
    // A block's last four samples as half a vector, the other half zeros,
    // which add nothing.
    if (i + 4 <= count) {
        add(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(original + i)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(decoded + i)));
        i += 4;
    }
    alignas(16) std::uint64_t signalLanes[2];
    alignas(16) std::uint64_t errorLanes[2];
    alignas(16) std::uint32_t peakLanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(signalLanes), signal);
    _mm_store_si128(reinterpret_cast<__m128i*>(errorLanes), error);
    _mm_store_si128(reinterpret_cast<__m128i*>(peakLanes), peak);
    BlockSums sums;
    sums.signal = signalLanes[0] + signalLanes[1];
    sums.error = errorLanes[0] + errorLanes[1];
    sums.peak = std::max(std::max(peakLanes[0], peakLanes[1]), std::max(peakLanes[2], peakLanes[3]));
    AddSums(original + i, decoded + i, count - i, sums);
    return sums;
}

// The same sums for a block whose differences all fit 16 bits, as those of
// any block decoded near its samples do: they are then squared in pairs as
// the samples are, and their largest and smallest kept for the peak. Where
// the saturating subtraction differs from the wrapping one a difference
// does not fit, and the block is summed wide.
BlockSums SumsOf(const std::int16_t* original, const std::int16_t* decoded, std::size_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i signal = zero;
    __m128i error = zero;
    __m128i highest = zero;
    __m128i lowest = zero;
    __m128i overflow = zero;
    const auto add = [&](__m128i given, __m128i out) {
        const __m128i squares = _mm_madd_epi16(given, given);
        signal = _mm_add_epi64(signal, _mm_add_epi64(_mm_unpacklo_epi32(squares, zero),
                                                     _mm_unpackhi_epi32(squares, zero)));
        const __m128i difference = _mm_subs_epi16(out, given);
        overflow = _mm_or_si128(overflow, _mm_xor_si128(difference, _mm_sub_epi16(out, given)));
        const __m128i misses = _mm_madd_epi16(difference, difference);
        error = _mm_add_epi64(error, _mm_add_epi64(_mm_unpacklo_epi32(misses, zero),
                                                   _mm_unpackhi_epi32(misses, zero)));
        highest = _mm_max_epi16(highest, difference);
        lowest = _mm_min_epi16(lowest, difference);
    };
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(original + i)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(decoded + i)));
    }
    if (i + 4 <= count) {
        add(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(original + i)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(decoded + i)));
        i += 4;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(overflow, zero)) != 0xFFFF) return WideSumsOf(original, decoded, count);
    alignas(16) std::uint64_t signalLanes[2];
    alignas(16) std::uint64_t errorLanes[2];
    alignas(16) std::int16_t highLanes[8];
    alignas(16) std::int16_t lowLanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(signalLanes), signal);
    _mm_store_si128(reinterpret_cast<__m128i*>(errorLanes), error);
    _mm_store_si128(reinterpret_cast<__m128i*>(highLanes), highest);
    _mm_store_si128(reinterpret_cast<__m128i*>(lowLanes), lowest);
    BlockSums sums;
    sums.signal = signalLanes[0] + signalLanes[1];
    sums.error = errorLanes[0] + errorLanes[1];
    const std::int32_t high = *std::max_element(std::begin(highLanes), std::end(highLanes));
    const std::int32_t low = *std::min_element(std::begin(lowLanes), std::end(lowLanes));
    sums.peak = static_cast<std::uint32_t>(std::max(high, -low));
    AddSums(original + i, decoded + i, count - i, sums);
    return sums;
}
#else
BlockSums SumsOf(const std::int16_t* original, const std::int16_t* decoded, std::size_t count) {
    BlockSums sums;
    AddSums(original, decoded, count, sums);
    return sums;
}
#endif

}  // namespace

EncodeMeasure::EncodeMeasure() { PelorinDecoderReset(&decoder_); }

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
        for (std::size_t block = 0; block < blocks; ++block) {
            CompareBlock(decoded_.data() + block * PELORIN_BLOCK_SAMPLES);
        }
        decoder_.lastOutput = decoded_[blocks * PELORIN_BLOCK_SAMPLES - 1];
        decoder_.secondLastOutput = decoded_[blocks * PELORIN_BLOCK_SAMPLES - 2];
    }
}

void EncodeMeasure::Decode(const std::uint8_t* frames, std::size_t count) {
    decoded_.resize(count * PELORIN_BLOCK_SAMPLES);
    const std::int32_t last = decoder_.lastOutput;
    const std::int32_t secondLast = decoder_.secondLastOutput;
    const std::size_t each = count / kChains;
    if (each < kLeastStretchBlocks) {
        DecodeChain(frames, 0, count, last, secondLast, decoded_.data(), false);
        return;
    }
    // The last stretch also takes the blocks left over, after the others.
    Stretch stretches[kChains];
    for (std::size_t c = 0; c < kChains; ++c) {
        const std::size_t firstBlock = c * each;
        const std::size_t before = waitingStart_ + firstBlock * PELORIN_BLOCK_SAMPLES;  // in waiting_
        const auto given = [&](std::size_t back) -> std::int32_t {
            return before >= back && before - back < waiting_.size() ? waiting_[before - back] : 0;
        };
        stretches[c] = c == 0 ? Stretch{0, each, last, secondLast} : Stretch{firstBlock, each, given(1), given(2)};
    }
    DecodeSideBySide(frames, stretches, decoded_.data());
    const Stretch& final = stretches[kChains - 1];
    const std::size_t rest = count - kChains * each;
    if (rest > 0) {
        const std::size_t end = (final.firstBlock + each) * PELORIN_BLOCK_SAMPLES;
        DecodeChain(frames, final.firstBlock + each, rest, decoded_[end - 1], decoded_[end - 2], decoded_.data(),
                    false);
    }
    // Each stretch's true history is the end of the one before, once that is right.
    for (std::size_t c = 1; c < kChains; ++c) {
        const std::size_t start = stretches[c].firstBlock * PELORIN_BLOCK_SAMPLES;
        const std::int32_t trueLast = decoded_[start - 1];
        const std::int32_t trueSecondLast = decoded_[start - 2];
        if (trueLast == stretches[c].last && trueSecondLast == stretches[c].secondLast) continue;
        const std::size_t blocks = c + 1 == kChains ? each + rest : each;
        DecodeChain(frames, stretches[c].firstBlock, blocks, trueLast, trueSecondLast, decoded_.data(), true);
    }
}

// The energies are sums of squares of 16-bit values, whole numbers far
// below 2^53: summed in integers they are the very doubles a sum in
// floating point gives, in any order, which lets a block's sums run in
// vector lanes.
void EncodeMeasure::CompareBlock(const std::int16_t* decoded) {
    const std::size_t count = std::min<std::size_t>(PELORIN_BLOCK_SAMPLES, waiting_.size() - waitingStart_);
    const std::int16_t* original = waiting_.data() + waitingStart_;
    const BlockSums sums = SumsOf(original, decoded, count);
    const auto signal = static_cast<double>(sums.signal);
    const auto error = static_cast<double>(sums.error);
    peakError_ = std::max(peakError_, static_cast<int>(sums.peak));
    waitingStart_ += count;
    signalEnergy_ += signal;
    errorEnergy_ += error;
    if (count == 0 || signal < kAudibleBlockRms * kAudibleBlockRms * static_cast<double>(count)) return;
    ++judgedBlocks_;
    if (error > 0 && Poor(signal, error)) ++poorBlocks_;
}

double EncodeMeasure::SnrDb() const {
    if (errorEnergy_ == 0) return std::numeric_limits<double>::infinity();
    if (signalEnergy_ == 0) return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signalEnergy_ / errorEnergy_);
}

}  // namespace pelorin::pipeline
