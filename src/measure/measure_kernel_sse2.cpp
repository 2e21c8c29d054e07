// The measure's SSE2 kernel: four chains in the lanes of a vector, two
// vectors side by side, and a block's sums eight samples a step.
#include "measure/measure_kernels.h"

#if PELORIN_PRESUME_SSE2
#include <emmintrin.h>

#include <algorithm>
#include <iterator>

namespace pelorin::measure {
namespace {

constexpr std::size_t kChains = 8;  // two vectors of four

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
    const __m128i first = _mm_unpacklo_epi8(earlier, later);   // codes 0 to 15, each at a byte's top
    const __m128i second = _mm_unpackhi_epi8(earlier, later);  // codes 16 to 27, then zeros
    const __m128i shift = _mm_cvtsi32_si128(UnpackHeader(frame).shift);
    lanes[0] = _mm_sra_epi16(_mm_unpacklo_epi8(zero, first), shift);
    lanes[1] = _mm_sra_epi16(_mm_unpackhi_epi8(zero, first), shift);
    lanes[2] = _mm_sra_epi16(_mm_unpacklo_epi8(zero, second), shift);
    lanes[3] = _mm_sra_epi16(_mm_unpackhi_epi8(zero, second), shift);
}

// The steps of four chains' frames, 28 samples' steps of the four chains
// each at steps + n * stride (16-byte aligned).
void FourChainsSteps(const std::uint8_t* const (&frames)[4], std::int32_t* steps, std::size_t stride) {
    // Turned from four chains of 28 steps into 28 steps of four chains:
    // each pair of unpacks leaves two samples' steps of the four chains.
    __m128i chainSteps[4][4];
    for (int c = 0; c < 4; ++c) StepLanes(frames[c], chainSteps[c]);
    const auto store = [steps, stride](int n, __m128i twoSamples) {
        _mm_store_si128(reinterpret_cast<__m128i*>(steps + static_cast<std::size_t>(n) * stride),
                        _mm_srai_epi32(_mm_unpacklo_epi16(twoSamples, twoSamples), 16));
        _mm_store_si128(reinterpret_cast<__m128i*>(steps + static_cast<std::size_t>(n + 1) * stride),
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
        const std::uint8_t* chainFrames[4];
        for (int c = 0; c < 4; ++c) {
            const std::size_t block = stretches[c].firstBlock + offset;
            chainFrames[c] = frames + block * PELORIN_FRAME_BYTES;
            const PredictionTaps& chainTaps = TapsOf(chainFrames[c]);
            pairs[2 * c] = static_cast<std::int16_t>(chainTaps.k0);
            pairs[2 * c + 1] = static_cast<std::int16_t>(chainTaps.k1);
            out[c] = decoded + block * PELORIN_BLOCK_SAMPLES;
        }
        taps = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs));
        FourChainsSteps(chainFrames, &steps[0][0], 4);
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
void DecodeSideBySide(const std::uint8_t* frames, const Stretch* stretches, std::int16_t* out) {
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
        signal =
            _mm_add_epi64(signal, _mm_add_epi64(_mm_unpacklo_epi32(squares, zero), _mm_unpackhi_epi32(squares, zero)));
        for (int half = 0; half < 2; ++half) {
            const __m128i wideGiven =
                _mm_srai_epi32(half == 0 ? _mm_unpacklo_epi16(given, given) : _mm_unpackhi_epi16(given, given), 16);
            const __m128i wideOut =
                _mm_srai_epi32(half == 0 ? _mm_unpacklo_epi16(out, out) : _mm_unpackhi_epi16(out, out), 16);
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

// The same sums for blocks whose differences all fit 16 bits, as those of
// any block decoded near its samples do: they are then squared in pairs as
// the samples are, and the largest and smallest kept for the peak, over the
// whole window (its peak is all the measure keeps). Where the saturating
// subtraction differs from the wrapping one a difference does not fit, and
// the block is summed wide; its saturated differences are smaller than its
// wide peak, which so stands.
struct NarrowSums {
    __m128i highest = _mm_setzero_si128();
    __m128i lowest = _mm_setzero_si128();
    std::uint32_t widePeak = 0;

    void Block(const std::int16_t* original, const std::int16_t* decoded, std::size_t count, BlockSums& sums) {
        const __m128i zero = _mm_setzero_si128();
        __m128i signal = zero;
        __m128i error = zero;
        __m128i overflow = zero;
        const auto add = [&](__m128i given, __m128i out) {
            const __m128i squares = _mm_madd_epi16(given, given);
            signal = _mm_add_epi64(signal,
                                   _mm_add_epi64(_mm_unpacklo_epi32(squares, zero), _mm_unpackhi_epi32(squares, zero)));
            const __m128i difference = _mm_subs_epi16(out, given);
            overflow = _mm_or_si128(overflow, _mm_xor_si128(difference, _mm_sub_epi16(out, given)));
            const __m128i misses = _mm_madd_epi16(difference, difference);
            error =
                _mm_add_epi64(error, _mm_add_epi64(_mm_unpacklo_epi32(misses, zero), _mm_unpackhi_epi32(misses, zero)));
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
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(overflow, zero)) != 0xFFFF) {
            sums = WideSumsOf(original, decoded, count);
        } else {
            alignas(16) std::uint64_t signalLanes[2];
            alignas(16) std::uint64_t errorLanes[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(signalLanes), signal);
            _mm_store_si128(reinterpret_cast<__m128i*>(errorLanes), error);
            sums = BlockSums{signalLanes[0] + signalLanes[1], errorLanes[0] + errorLanes[1], 0};
            AddSums(original + i, decoded + i, count - i, sums);
        }
        widePeak = std::max(widePeak, sums.peak);
    }

    std::uint32_t Peak() const {
        alignas(16) std::int16_t highLanes[8];
        alignas(16) std::int16_t lowLanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(highLanes), highest);
        _mm_store_si128(reinterpret_cast<__m128i*>(lowLanes), lowest);
        const std::int32_t high = *std::max_element(std::begin(highLanes), std::end(highLanes));
        const std::int32_t low = *std::min_element(std::begin(lowLanes), std::end(lowLanes));
        return std::max(widePeak, static_cast<std::uint32_t>(std::max(high, -low)));
    }
};

std::uint32_t Sse2Sums(const std::int16_t* original, const std::int16_t* decoded, std::size_t count, BlockSums* sums) {
    NarrowSums narrow;
    for (std::size_t start = 0; start < count; start += PELORIN_BLOCK_SAMPLES) {
        const std::size_t samples = std::min<std::size_t>(PELORIN_BLOCK_SAMPLES, count - start);
        narrow.Block(original + start, decoded + start, samples, *sums++);
    }
    return narrow.Peak();
}

}  // namespace

const MeasureKernel kSse2MeasureKernel{kChains, DecodeSideBySide, Sse2Sums, &kPlainMeasureKernel};

}  // namespace pelorin::measure
#endif
