// The code search on AVX2. The eight paths are the eight 32-bit lanes of one
// vector; their sixteen extensions (each path's step below its target and the
// one above) are ranked by a key, 16 times their squared error plus their
// index, and the best eight kept in order, as the plain kernel's ordered list
// keeps them. Equal errors so fall in a fixed order, and any sorting network
// that keeps the keys exact keeps the same eight in the same order.
//
// The keys are held as 32-bit words, eight to a register: each error is kept
// relative to the best path's, which is carried apart as a whole number, so
// that the keys of paths still worth keeping fit 32 bits. Where one does not
// (a path 2^28 or more behind the best, which loud or clipped input can
// make), the search is run again from the block's start on keys held as
// doubles, four to a register, which are exact for any block. Either way the
// network runs on whole registers (minimum, maximum, shuffles) rather than a
// value at a time, and the chosen paths' histories and codes are gathered by
// lane permutes rather than loads.
//
// This file alone is compiled for AVX2, and defines nothing outside its
// anonymous namespace but the entries of code_search_avx2.h, so no AVX2
// code can stand in for a baseline function at link time.
#include "code_search_avx2.h"

#include "code_search_batch.h"
#include "kernels.h"

#if PELORIN_MAY_HAVE_AVX2

#include <immintrin.h>

#include <cstring>
#include <new>

#include "format/predictor_coefficients.h"

namespace pelorin::quality {
namespace {

// Everything a step of the search calls is inlined, so that its values stay
// in registers and two searches' steps interleave.
#define PELORIN_INLINE [[gnu::always_inline]] inline

constexpr int kPaths = kCodePaths;
static_assert(kPaths == 8, "one path per 32-bit lane of a vector");

// 2^52: added to a whole number below it, leaves the number in the low bits
// of the sum's mantissa.
const double kMantissaOffset = 4503599627370496.0;

std::int32_t PackedPair(std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) | (static_cast<std::uint32_t>(low) & 0xFFFFu));
}

PELORIN_INLINE void Order(__m256d& a, __m256d& b) {
    const __m256d lesser = _mm256_min_pd(a, b);
    b = _mm256_max_pd(a, b);
    a = lesser;
}

PELORIN_INLINE __m256d Reversed(__m256d v) { return _mm256_permute4x64_pd(v, 0x1B); }

// Sorts a bitonic sequence of four: the halves compared, then the neighbours.
PELORIN_INLINE __m256d SortedBitonic(__m256d v) {
    __m256d other = _mm256_permute2f128_pd(v, v, 1);
    v = _mm256_blend_pd(_mm256_min_pd(v, other), _mm256_max_pd(v, other), 0b1100);
    other = _mm256_permute_pd(v, 0b0101);
    return _mm256_blend_pd(_mm256_min_pd(v, other), _mm256_max_pd(v, other), 0b1010);
}

// Two sorted fours merged into a sorted eight, low and high.
PELORIN_INLINE void Merged(__m256d a, __m256d b, __m256d& low, __m256d& high) {
    const __m256d reversed = Reversed(b);
    low = SortedBitonic(_mm256_min_pd(a, reversed));
    high = SortedBitonic(_mm256_max_pd(a, reversed));
}

// The eight least of sixteen values, sorted, in low and high. Each column of
// the four registers is sorted, the columns become rows, rows are merged in
// pairs, and of the two sorted eights only the lesser half is merged.
PELORIN_INLINE void LeastEightSorted(__m256d r0, __m256d r1, __m256d r2, __m256d r3, __m256d& low, __m256d& high) {
    Order(r0, r1);
    Order(r2, r3);
    Order(r0, r2);
    Order(r1, r3);
    Order(r1, r2);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    __m256d p0;
    __m256d p1;
    __m256d q0;
    __m256d q1;
    Merged(_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20), p0, p1);
    Merged(_mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31), q0, q1);
    // p ascending against q descending: the lesser of each pair are the
    // eight least, as a bitonic sequence.
    const __m256d m0 = _mm256_min_pd(p0, Reversed(q1));
    const __m256d m1 = _mm256_min_pd(p1, Reversed(q0));
    low = SortedBitonic(_mm256_min_pd(m0, m1));
    high = SortedBitonic(_mm256_max_pd(m0, m1));
}

PELORIN_INLINE __m256d Squared(__m128i v) {
    const __m256d d = _mm256_cvtepi32_pd(v);
    return _mm256_mul_pd(d, d);
}

// Each path's codes, back through the block, all paths at once: a permute
// of each sample's records (a code times 8 plus the path it extends) follows
// every path one sample back, so the only chain from one sample to the next
// is a permute and a mask. The codes are gathered a sample at a time, eight
// bytes, and turned into the paths' rows eight samples at a time.
void TraceCodes(const std::int32_t record[PELORIN_BLOCK_SAMPLES][kPaths], int count, CodePaths& out) {
    constexpr int kRows = (PELORIN_BLOCK_SAMPLES + 7) / 8 * 8;
    alignas(16) std::int8_t bySample[kRows][kPaths] = {};
    __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int n = PELORIN_BLOCK_SAMPLES - 1; n >= 0; --n) {
        const __m256i records =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(record[n])), at);
        const __m256i codes = _mm256_srai_epi32(records, 3);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bySample[n]), _mm_packs_epi16(words, words));
        at = _mm256_and_si256(records, _mm256_set1_epi32(7));
    }
    alignas(16) std::int8_t byPath[kPaths][kRows];
    for (int first = 0; first < kRows; first += 8) {
        __m128i row[8];
        for (int i = 0; i < 8; ++i) row[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bySample[first + i]));
        const __m128i pairs0 = _mm_unpacklo_epi8(row[0], row[1]);
        const __m128i pairs1 = _mm_unpacklo_epi8(row[2], row[3]);
        const __m128i pairs2 = _mm_unpacklo_epi8(row[4], row[5]);
        const __m128i pairs3 = _mm_unpacklo_epi8(row[6], row[7]);
        const __m128i fours0 = _mm_unpacklo_epi16(pairs0, pairs1);  // paths 0-3, samples 0-3 of the eight
        const __m128i fours1 = _mm_unpackhi_epi16(pairs0, pairs1);  // paths 4-7
        const __m128i fours2 = _mm_unpacklo_epi16(pairs2, pairs3);  // paths 0-3, samples 4-7
        const __m128i fours3 = _mm_unpackhi_epi16(pairs2, pairs3);
        const __m128i paths[4] = {_mm_unpacklo_epi32(fours0, fours2), _mm_unpackhi_epi32(fours0, fours2),
                                  _mm_unpacklo_epi32(fours1, fours3), _mm_unpackhi_epi32(fours1, fours3)};
        for (int k = 0; k < 4; ++k) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(byPath[2 * k] + first), paths[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(byPath[2 * k + 1] + first), _mm_unpackhi_epi64(paths[k], paths[k]));
        }
    }
    for (int k = 0; k < count; ++k) std::memcpy(out.codes[k], byPath[k], PELORIN_BLOCK_SAMPLES);
}

// The two ways every path can take the next sample, the code just below its
// target and the one just above, and how the chosen ones are kept: the same
// for the search on either kind of key, which differ only in how they rank
// the sixteen extensions.
struct Extensions {
    __m256i below;  // the step below each target, masked
    __m256i decodedBelow;
    __m256i decodedAbove;
    __m256i historyBelow;  // PackedPair(decoded, last) of each extension
    __m256i historyAbove;
};

class PathSteps {
public:
    PathSteps(int predictor, int shift)
        : stepShift_(_mm_cvtsi32_si128(kMaxShift - shift)),
          taps_(_mm256_set1_epi32(PackedPair(PredictorTaps[predictor].k0, PredictorTaps[predictor].k1))),
          lowest_(_mm256_set1_epi32(-8 * (std::int32_t{1} << (kMaxShift - shift)))),
          highest_(_mm256_set1_epi32(7 * (std::int32_t{1} << (kMaxShift - shift)) - 1)),
          mask_(_mm256_set1_epi32(-(std::int32_t{1} << (kMaxShift - shift)))),
          step_(_mm256_set1_epi32(std::int32_t{1} << (kMaxShift - shift))) {}

    PELORIN_INLINE Extensions Extend(__m256i history, __m256i input) const {
        const __m256i prediction =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(history, taps_), _mm256_set1_epi32(32)), 6);
        // With no half step added, and a highest target below the 7th step,
        // the masked target is the step below it among codes -8 to 6.
        const __m256i below =
            _mm256_and_si256(_mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(input, prediction), lowest_), highest_),
                             mask_);
        const __m256i above = _mm256_add_epi32(below, step_);
        const __m256i decodedBelow = Clamped(_mm256_add_epi32(below, prediction));
        const __m256i decodedAbove = Clamped(_mm256_add_epi32(above, prediction));
        const __m256i moved = _mm256_slli_epi32(history, 16);
        return {below, decodedBelow, decodedAbove, _mm256_blend_epi16(moved, decodedBelow, 0x55),
                _mm256_blend_epi16(moved, decodedAbove, 0x55)};
    }

    // The histories of the chosen extensions (index 8 and up is the step
    // above; the permutes read only the low three bits, the path), with each
    // one's record: its code times 8 plus the path it extends. The step
    // above is one code higher: 8 more.
    PELORIN_INLINE __m256i Keep(const Extensions& next, __m256i chosen, std::int32_t record[kPaths]) const {
        const __m256 fromAbove = _mm256_castsi256_ps(_mm256_slli_epi32(chosen, 28));
        const __m256i recordBelow = _mm256_or_si256(_mm256_slli_epi32(_mm256_sra_epi32(next.below, stepShift_), 3),
                                                    _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(record),
                            _mm256_add_epi32(_mm256_permutevar8x32_epi32(recordBelow, chosen),
                                             _mm256_and_si256(chosen, _mm256_set1_epi32(8))));
        return _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(next.historyBelow, chosen)),
                             _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(next.historyAbove, chosen)), fromAbove));
    }

private:
    PELORIN_INLINE static __m256i Clamped(__m256i sum) {
        return _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
    }

    __m128i stepShift_;
    __m256i taps_;
    __m256i lowest_;
    __m256i highest_;
    __m256i mask_;
    __m256i step_;
};

// The search on keys held as doubles: exact for any block, and the one that
// settles a search whose keys leave 32 bits.
class WideKeySearch {
public:
    WideKeySearch(const std::int32_t* samples, std::int32_t startLast, std::int32_t startSecondLast, int predictor,
               int shift, const CostBound& bound)
        : samples_(samples),
          steps_(predictor, shift),
          bound_(bound),
          history_(_mm256_set1_epi32(PackedPair(startLast, startSecondLast))) {
        // Only path 0 is live; the others have an infinite error, so their
        // extensions rank last.
        const double infinity = kInfinity;
        scaledError_[0] = _mm256_setr_pd(0.0, infinity, infinity, infinity);
        scaledError_[1] = _mm256_set1_pd(infinity);
    }

    // Moves the paths on by sample n; false once the best path, and so every
    // path, cannot cost below the bound's limit.
    PELORIN_INLINE bool Advance(int n) {
        const __m256i input = _mm256_set1_epi32(samples_[n]);
        const Extensions next = steps_.Extend(history_, input);

        // 16 d^2 as (4 d)^2: |4 d| < 2^19.
        const __m256i differenceBelow = _mm256_slli_epi32(_mm256_sub_epi32(next.decodedBelow, input), 2);
        const __m256i differenceAbove = _mm256_slli_epi32(_mm256_sub_epi32(next.decodedAbove, input), 2);
        const __m256d r0 = _mm256_add_pd(_mm256_add_pd(scaledError_[0], Squared(_mm256_castsi256_si128(differenceBelow))),
                                         _mm256_setr_pd(0, 1, 2, 3));
        const __m256d r1 =
            _mm256_add_pd(_mm256_add_pd(scaledError_[1], Squared(_mm256_extracti128_si256(differenceBelow, 1))),
                          _mm256_setr_pd(4, 5, 6, 7));
        const __m256d r2 = _mm256_add_pd(_mm256_add_pd(scaledError_[0], Squared(_mm256_castsi256_si128(differenceAbove))),
                                         _mm256_setr_pd(8, 9, 10, 11));
        const __m256d r3 =
            _mm256_add_pd(_mm256_add_pd(scaledError_[1], Squared(_mm256_extracti128_si256(differenceAbove, 1))),
                          _mm256_setr_pd(12, 13, 14, 15));
        __m256d low;
        __m256d high;
        LeastEightSorted(r0, r1, r2, r3, low, high);

        // A key's index is its low 4 bits, read off the mantissa; clearing
        // them leaves 16 times the error. An infinite key (a path not yet
        // live) keeps an infinite error and reads as index 0.
        const __m256d offset = _mm256_set1_pd(kMantissaOffset);
        const __m256i lowBits = _mm256_castpd_si256(_mm256_add_pd(low, offset));
        const __m256i highBits = _mm256_castpd_si256(_mm256_add_pd(high, offset));
        const __m256i indexBits = _mm256_set1_epi64x(15);
        scaledError_[0] = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_andnot_si256(indexBits, lowBits)), offset);
        scaledError_[1] = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_andnot_si256(indexBits, highBits)), offset);
        const __m256i evenWords = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
        const __m256i chosen = _mm256_and_si256(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(lowBits, evenWords),
                                                                   _mm256_permutevar8x32_epi32(highBits, evenWords), 0xF0),
                                                _mm256_set1_epi32(15));
        history_ = steps_.Keep(next, chosen, record_[n]);
        count_ = 2 * count_ < kPaths ? 2 * count_ : kPaths;
        const double bestError = _mm256_cvtsd_f64(scaledError_[0]) * 0.0625;
        return bound_.base + bound_.weight * bestError < bound_.limit;
    }

    // The paths after the whole block.
    void Finish(CodePaths& out) const {
        out.count = count_;
        alignas(32) std::int32_t history[kPaths];
        alignas(32) double scaledError[kPaths];
        _mm256_store_si256(reinterpret_cast<__m256i*>(history), history_);
        _mm256_store_pd(scaledError, scaledError_[0]);
        _mm256_store_pd(scaledError + 4, scaledError_[1]);
        for (int k = 0; k < count_; ++k) {
            out.last[k] = static_cast<std::int16_t>(static_cast<std::uint32_t>(history[k]) & 0xFFFFu);
            out.secondLast[k] = history[k] >> 16;
            out.squaredError[k] = scaledError[k] * 0.0625;
        }
        TraceCodes(record_, count_, out);
    }

private:
    const std::int32_t* samples_;
    PathSteps steps_;
    CostBound bound_;
    int count_ = 1;
    __m256i history_;         // PackedPair(last, second last) of each path
    __m256d scaledError_[2];  // 16 times each path's squared error, paths best first
    std::int32_t record_[PELORIN_BLOCK_SAMPLES][kPaths];
};

// Sorts the eight words of v by a bitonic network: each layer compares lanes
// Distance apart, and a blend takes the maximum into the lanes set in
// TakesMaximum. Unsigned, so that a key may use all 32 bits.
template <int Distance, int TakesMaximum>
PELORIN_INLINE __m256i Layer(__m256i v) {
    __m256i partner;
    if constexpr (Distance == 1) {
        partner = _mm256_shuffle_epi32(v, 0xB1);
    } else if constexpr (Distance == 2) {
        partner = _mm256_shuffle_epi32(v, 0x4E);
    } else {
        partner = _mm256_permute2x128_si256(v, v, 0x01);
    }
    return _mm256_blend_epi32(_mm256_min_epu32(v, partner), _mm256_max_epu32(v, partner), TakesMaximum);
}

// A bitonic sequence of eight words, sorted ascending.
PELORIN_INLINE __m256i MergedBitonic(__m256i v) { return Layer<1, 0xAA>(Layer<2, 0xCC>(Layer<4, 0xF0>(v))); }

PELORIN_INLINE __m256i SortedAscending(__m256i v) {
    return MergedBitonic(Layer<1, 0x5A>(Layer<2, 0x3C>(Layer<1, 0x66>(v))));
}

// The same network with every comparison turned round.
PELORIN_INLINE __m256i SortedDescending(__m256i v) {
    return Layer<1, 0x55>(Layer<2, 0x33>(Layer<4, 0x0F>(Layer<1, 0xA5>(Layer<2, 0xC3>(Layer<1, 0x99>(v))))));
}

// The eight least of sixteen words, ascending: against a descending eight,
// the lesser of each pair of an ascending eight are the eight least, as a
// bitonic sequence.
PELORIN_INLINE __m256i LeastEightOf(__m256i a, __m256i b) {
    return MergedBitonic(_mm256_min_epu32(SortedAscending(a), SortedDescending(b)));
}

// The search on 32-bit keys. Each path's error is kept as how far it is
// behind the best path's, capped at kBehindCap, and the best path's error
// apart; a key is 16 times a path's lag plus its index. A lag at the cap
// stands for any lag from it up, so the keys are exact only while every
// path kept lags less: Advance says when a path kept reached the cap, and
// the block's search is then made on wide keys.
class NarrowKeySearch {
public:
    NarrowKeySearch(const std::int32_t* samples, std::int32_t startLast, std::int32_t startSecondLast, int predictor,
                    int shift, const CostBound& bound)
        : samples_(samples),
          steps_(predictor, shift),
          bound_(bound),
          history_(_mm256_set1_epi32(PackedPair(startLast, startSecondLast))),
          // Only path 0 is live; the others lag at the cap, so their
          // extensions rank last.
          behind_(_mm256_setr_epi32(0, kBehindCap, kBehindCap, kBehindCap, kBehindCap, kBehindCap, kBehindCap,
                                    kBehindCap)) {}

    // Moves the paths on by sample n: kGaveUp once the best path, and so
    // every path, cannot cost below the bound's limit, kInexact where a key
    // kept no longer fits.
    PELORIN_INLINE SearchStep Advance(int n) {
        const __m256i input = _mm256_set1_epi32(samples_[n]);
        const Extensions next = steps_.Extend(history_, input);

        const __m256i keys = LeastEightOf(Keys(Lag(next.decodedBelow, input), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                          Keys(Lag(next.decodedAbove, input), _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15)));
        const __m256i lag = _mm256_srli_epi32(keys, 4);
        const __m256i capped = _mm256_cmpeq_epi32(lag, _mm256_set1_epi32(kBehindCap));
        const int kept = 2 * count_ < kPaths ? 2 * count_ : kPaths;
        if ((_mm256_movemask_ps(_mm256_castsi256_ps(capped)) & ((1 << kept) - 1)) != 0) return SearchStep::kInexact;

        // The new best moves the base on; the lags are taken from it again,
        // and the paths past those kept stay at the cap.
        const auto lead = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(lag));
        best_ += lead;
        behind_ = _mm256_max_epu32(_mm256_sub_epi32(lag, _mm256_set1_epi32(static_cast<std::int32_t>(lead))),
                                   _mm256_and_si256(capped, _mm256_set1_epi32(kBehindCap)));
        const __m256i chosen = _mm256_and_si256(keys, _mm256_set1_epi32(15));
        history_ = steps_.Keep(next, chosen, record_[n]);
        count_ = kept;
        return bound_.base + bound_.weight * static_cast<double>(best_) < bound_.limit ? SearchStep::kGoing
                                                                                       : SearchStep::kGaveUp;
    }

    // The paths after the whole block.
    void Finish(CodePaths& out) const {
        out.count = count_;
        alignas(32) std::int32_t history[kPaths];
        alignas(32) std::uint32_t behind[kPaths];
        _mm256_store_si256(reinterpret_cast<__m256i*>(history), history_);
        _mm256_store_si256(reinterpret_cast<__m256i*>(behind), behind_);
        for (int k = 0; k < count_; ++k) {
            out.last[k] = static_cast<std::int16_t>(static_cast<std::uint32_t>(history[k]) & 0xFFFFu);
            out.secondLast[k] = history[k] >> 16;
            out.squaredError[k] = static_cast<double>(best_ + behind[k]);
        }
        TraceCodes(record_, count_, out);
    }

private:
    // 2^28 - 1: 16 times it plus an index fits 32 bits, and a lag and a
    // square each capped at it sum below 2^32.
    static constexpr std::int32_t kBehindCap = (std::int32_t{1} << 28) - 1;

    // An extension's lag behind the best path, capped: its parent's lag plus
    // its squared difference, which is exact in 32 unsigned bits, as a
    // difference of two 16-bit values is at most 65535.
    PELORIN_INLINE __m256i Lag(__m256i decoded, __m256i input) const {
        const __m256i cap = _mm256_set1_epi32(kBehindCap);
        const __m256i difference = _mm256_sub_epi32(decoded, input);
        const __m256i square = _mm256_min_epu32(_mm256_mullo_epi32(difference, difference), cap);
        return _mm256_min_epu32(_mm256_add_epi32(behind_, square), cap);
    }

    PELORIN_INLINE static __m256i Keys(__m256i lag, __m256i index) {
        return _mm256_or_si256(_mm256_slli_epi32(lag, 4), index);
    }

    const std::int32_t* samples_;
    PathSteps steps_;
    CostBound bound_;
    int count_ = 1;
    __m256i history_;        // PackedPair(last, second last) of each path
    __m256i behind_;         // each path's lag behind the best, paths best first
    // The best path's squared error. Signed, though never negative: 32-bit x86
    // turns only signed 64-bit integers into doubles without the x87 unit.
    std::int64_t best_ = 0;
    std::int32_t record_[PELORIN_BLOCK_SAMPLES][kPaths];
};

// One search on wide keys alone, for a block whose narrow keys could not hold
// its paths.
void SearchWide(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart& start, CodePaths& out) {
    const CodeSearchRequest& request = start.request;
    WideKeySearch search(samples, start.last, start.secondLast, request.predictor, request.shift, request.bound);
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        if (!search.Advance(n)) {
            out.count = 0;
            return;
        }
    }
    search.Finish(out);
}

}  // namespace

void SearchCodesAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                     int predictor, int shift, const CostBound& bound, CodePaths& out) {
    SearchOneAsBatch(SearchCodeBatchAvx2, samples, last, secondLast, predictor, shift, bound, out);
}

void SearchCodePairAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last,
                        std::int32_t secondLast, const CodeSearchRequest requests[2], CodePaths* out[2]) {
    SearchPairAsBatch(SearchCodeBatchAvx2, samples, last, secondLast, requests, out);
}

// Three searches at a time: four are no faster (more would not fit the
// registers and the instructions in flight).
void SearchCodeBatchAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart* starts, int count,
                         CodePaths* const* out) {
    RunSearchesTogether<NarrowKeySearch, 3>(samples, starts, count, out, SearchWide);
}

}  // namespace pelorin::quality

#endif
