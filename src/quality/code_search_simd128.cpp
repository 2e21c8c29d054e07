// The code search on WebAssembly's 128-bit SIMD, after the AVX2 one
// (code_search_avx2.cpp): the eight paths are two vectors of four 32-bit
// lanes, their sixteen extensions are ranked by 32-bit keys (16 times how far
// each lags behind the best path, plus its index, so that the keys are
// distinct and equal errors fall in the plain kernel's order), and a sorting
// network of whole-register minimums, maximums and shuffles keeps the eight
// least in order. A block whose keys leave 32 bits (a path 2^28 or more
// behind the best) is searched again on keys held as doubles, which are
// exact for any block.
//
// The paths' histories are held as two vectors of eight words, the last
// outputs and the ones before, so that the chosen paths' are gathered from
// the extensions' outputs by two byte swizzles (and one for the outputs
// before, the parents' last), not loaded back from memory; each sample records,
// per path, the extension it took and the code below each old path's target,
// and the codes are traced back through those records at the end, a swizzle
// a sample for all paths at once.
#include "code_search_simd128.h"

#include "code_search_batch.h"
#include "kernels.h"

#if PELORIN_PRESUME_SIMD128

#include <wasm_simd128.h>

#include <cstring>
#include <new>

#include "format/predictor_coefficients.h"

namespace pelorin::quality {
namespace {

// Everything a step of the search calls is inlined, so that its values stay
// in registers and several searches' steps interleave.
#define PELORIN_INLINE [[gnu::always_inline]] inline

constexpr int kPaths = kCodePaths;
static_assert(kPaths == 8, "the paths are two vectors of four 32-bit lanes");

PELORIN_INLINE void Order(v128_t& a, v128_t& b) {
    const v128_t lesser = wasm_u32x4_min(a, b);
    b = wasm_u32x4_max(a, b);
    a = lesser;
}

// Sorts a bitonic sequence of four: lanes two apart compared, then
// neighbours, the lesser to the lower lane (the greater, descending).
template <bool Descending = false>
PELORIN_INLINE v128_t SortedBitonic(v128_t v) {
    const auto first = [](v128_t a, v128_t b) { return Descending ? wasm_u32x4_max(a, b) : wasm_u32x4_min(a, b); };
    const auto second = [](v128_t a, v128_t b) { return Descending ? wasm_u32x4_min(a, b) : wasm_u32x4_max(a, b); };
    v128_t other = wasm_i32x4_shuffle(v, v, 2, 3, 0, 1);
    v = wasm_i32x4_shuffle(first(v, other), second(v, other), 0, 1, 6, 7);
    other = wasm_i32x4_shuffle(v, v, 1, 0, 3, 2);
    return wasm_i32x4_shuffle(first(v, other), second(v, other), 0, 5, 2, 7);
}

// A sorted four and a four sorted the other way merged into a sorted eight:
// its lesser half and its greater, each in the order asked for. The
// descending order spares the reversals a merge would otherwise need.
template <bool Descending = false>
PELORIN_INLINE void Merged(v128_t a, v128_t reversed, v128_t& lesser, v128_t& greater) {
    lesser = SortedBitonic<Descending>(wasm_u32x4_min(a, reversed));
    greater = SortedBitonic<Descending>(wasm_u32x4_max(a, reversed));
}

// The eight least of sixteen keys, ascending, in low and high. Each column
// of the four registers is sorted, the columns become rows, rows are merged
// in pairs, and of the two sorted eights only the lesser half is merged.
// Unsigned, so that a key may use all 32 bits.
PELORIN_INLINE void LeastEight(v128_t r0, v128_t r1, v128_t r2, v128_t r3, v128_t& low, v128_t& high) {
    Order(r0, r1);
    Order(r2, r3);
    Order(r0, r2);
    Order(r1, r3);
    Order(r1, r2);
    const v128_t t0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5);
    const v128_t t1 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7);
    const v128_t t2 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
    const v128_t t3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
    v128_t p0;
    v128_t p1;
    v128_t qLesser;
    v128_t qGreater;
    // Each row's second four taken in reverse by the transposing shuffle.
    Merged(wasm_i32x4_shuffle(t0, t2, 0, 1, 4, 5), wasm_i32x4_shuffle(t0, t2, 7, 6, 3, 2), p0, p1);
    Merged<true>(wasm_i32x4_shuffle(t1, t3, 0, 1, 4, 5), wasm_i32x4_shuffle(t1, t3, 7, 6, 3, 2), qLesser, qGreater);
    // p ascending against q descending: the lesser of each pair are the
    // eight least, as a bitonic sequence.
    const v128_t m0 = wasm_u32x4_min(p0, qGreater);
    const v128_t m1 = wasm_u32x4_min(p1, qLesser);
    low = SortedBitonic(wasm_u32x4_min(m0, m1));
    high = SortedBitonic(wasm_u32x4_max(m0, m1));
}

// What a sample records for the trace back: in bytes 0 to 7, the extension
// each path took (below its parent's target 0 to 7, above it 8 to 15, the
// parent in the low three bits); in bytes 8 to 15, the code below each old
// path's target.
using Record = v128_t;

// Each path's codes, back through the block, all paths at once: a swizzle of
// each sample's record follows every path one sample back.
void TraceCodes(const Record record[PELORIN_BLOCK_SAMPLES], int count, CodePaths& out) {
    // Eight bytes a sample, one a path; the rows past the block are zero.
    constexpr int kRows = (PELORIN_BLOCK_SAMPLES + 7) / 8 * 8;
    alignas(16) std::int8_t bySample[kRows][kPaths];
    for (int n = PELORIN_BLOCK_SAMPLES; n < kRows; ++n) wasm_v128_store64_lane(bySample[n], wasm_i8x16_splat(0), 0);
    v128_t at = wasm_i8x16_const(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0);
    const v128_t parentBits = wasm_i8x16_splat(7);
    const v128_t codesAt = wasm_i8x16_splat(8);
    for (int n = PELORIN_BLOCK_SAMPLES - 1; n >= 0; --n) {
        const v128_t taken = wasm_i8x16_swizzle(record[n], at);
        const v128_t parent = wasm_v128_and(taken, parentBits);
        const v128_t above = wasm_u8x16_shr(taken, 3);
        wasm_v128_store64_lane(bySample[n],
                               wasm_i8x16_add(wasm_i8x16_swizzle(record[n], wasm_i8x16_add(parent, codesAt)), above), 0);
        at = parent;
    }
    // Eight samples at a time, the samples' rows become the paths' by
    // interleaving bytes, then pairs of bytes, then fours.
    alignas(16) std::int8_t byPath[kPaths][kRows];
    for (int first = 0; first < kRows; first += 8) {
        v128_t row[8];
        for (int i = 0; i < 8; ++i) row[i] = wasm_v128_load64_zero(bySample[first + i]);
        const v128_t pairs0 = wasm_i8x16_shuffle(row[0], row[1], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const v128_t pairs1 = wasm_i8x16_shuffle(row[2], row[3], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const v128_t pairs2 = wasm_i8x16_shuffle(row[4], row[5], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const v128_t pairs3 = wasm_i8x16_shuffle(row[6], row[7], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const v128_t fours0 = wasm_i16x8_shuffle(pairs0, pairs1, 0, 8, 1, 9, 2, 10, 3, 11);   // paths 0-3, samples 0-3
        const v128_t fours1 = wasm_i16x8_shuffle(pairs0, pairs1, 4, 12, 5, 13, 6, 14, 7, 15);  // paths 4-7
        const v128_t fours2 = wasm_i16x8_shuffle(pairs2, pairs3, 0, 8, 1, 9, 2, 10, 3, 11);   // paths 0-3, samples 4-7
        const v128_t fours3 = wasm_i16x8_shuffle(pairs2, pairs3, 4, 12, 5, 13, 6, 14, 7, 15);
        const v128_t paths[4] = {wasm_i32x4_shuffle(fours0, fours2, 0, 4, 1, 5), wasm_i32x4_shuffle(fours0, fours2, 2, 6, 3, 7),
                                 wasm_i32x4_shuffle(fours1, fours3, 0, 4, 1, 5), wasm_i32x4_shuffle(fours1, fours3, 2, 6, 3, 7)};
        for (int k = 0; k < 4; ++k) {
            wasm_v128_store64_lane(byPath[2 * k] + first, paths[k], 0);
            wasm_v128_store64_lane(byPath[2 * k + 1] + first, paths[k], 1);
        }
    }
    for (int k = 0; k < count; ++k) std::memcpy(out.codes[k], byPath[k], PELORIN_BLOCK_SAMPLES);
}

// The two ways each of four paths can take the next sample, the code just
// below its target and the one just above.
struct Extensions {
    v128_t below;  // the step below each target, masked
    // Each step added to its prediction: the decoded output before it is
    // clamped to 16 bits.
    v128_t sumBelow;
    v128_t sumAbove;
};

class PathSteps {
public:
    PathSteps(int predictor, int shift)
        : stepShift_(kMaxShift - shift),
          taps_(wasm_i32x4_splat(PackHistory(PredictorTaps[predictor].k0, PredictorTaps[predictor].k1))),
          lowest_(wasm_i32x4_splat(-8 * (std::int32_t{1} << stepShift_))),
          highest_(wasm_i32x4_splat(7 * (std::int32_t{1} << stepShift_) - 1)),
          mask_(wasm_i32x4_splat(-(std::int32_t{1} << stepShift_))),
          step_(wasm_i32x4_splat(std::int32_t{1} << stepShift_)) {}

    PELORIN_INLINE Extensions Extend(v128_t history, v128_t input) const {
        const v128_t prediction =
            wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_dot_i16x8(history, taps_), wasm_i32x4_splat(32)), 6);
        // With no half step added, and a highest target below the 7th step,
        // the masked target is the step below it among codes -8 to 6.
        const v128_t below = wasm_v128_and(
            wasm_i32x4_min(wasm_i32x4_max(wasm_i32x4_sub(input, prediction), lowest_), highest_), mask_);
        const v128_t sumBelow = wasm_i32x4_add(below, prediction);
        return {below, sumBelow, wasm_i32x4_add(sumBelow, step_)};
    }

    // The code of each masked step.
    PELORIN_INLINE v128_t Codes(v128_t steps) const { return wasm_i32x4_shr(steps, static_cast<std::uint32_t>(stepShift_)); }

private:
    int stepShift_;
    v128_t taps_;
    v128_t lowest_;
    v128_t highest_;
    v128_t mask_;
    v128_t step_;
};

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
          last_(wasm_i16x8_splat(static_cast<std::int16_t>(startLast))),
          secondLast_(wasm_i16x8_splat(static_cast<std::int16_t>(startSecondLast))),
          // Only path 0 is live; the others lag at the cap, so their
          // extensions rank last.
          behind_{wasm_i32x4_make(0, kBehindCap, kBehindCap, kBehindCap), wasm_i32x4_splat(kBehindCap)} {}

    // Moves the paths on by sample n: kGaveUp once the best path, and so
    // every path, cannot cost below the bound's limit, kInexact where a key
    // kept no longer fits.
    PELORIN_INLINE SearchStep Advance(int n) {
        const v128_t input = wasm_i32x4_splat(samples_[n]);
        // PackHistory(last, second last) of paths 0-3 and of 4-7.
        const Extensions first = steps_.Extend(wasm_i16x8_shuffle(last_, secondLast_, 0, 8, 1, 9, 2, 10, 3, 11), input);
        const Extensions second = steps_.Extend(wasm_i16x8_shuffle(last_, secondLast_, 4, 12, 5, 13, 6, 14, 7, 15), input);

        // The sixteen extensions' outputs as words, below (0 to 7) and above
        // (8 to 15): the saturating narrowing is the decoder's clamp.
        const v128_t outputBelow = wasm_i16x8_narrow_i32x4(first.sumBelow, second.sumBelow);
        const v128_t outputAbove = wasm_i16x8_narrow_i32x4(first.sumAbove, second.sumAbove);
        const v128_t inputWords = wasm_i16x8_splat(static_cast<std::int16_t>(samples_[n]));
        const v128_t differenceBelow = wasm_i16x8_sub_sat(outputBelow, inputWords);
        const v128_t differenceAbove = wasm_i16x8_sub_sat(outputAbove, inputWords);
        v128_t low;
        v128_t high;
        LeastEight(Keys(Lag(LowSquares(differenceBelow), behind_[0]), wasm_i32x4_const(0, 1, 2, 3)),
                   Keys(Lag(HighSquares(differenceBelow), behind_[1]), wasm_i32x4_const(4, 5, 6, 7)),
                   Keys(Lag(LowSquares(differenceAbove), behind_[0]), wasm_i32x4_const(8, 9, 10, 11)),
                   Keys(Lag(HighSquares(differenceAbove), behind_[1]), wasm_i32x4_const(12, 13, 14, 15)), low, high);
        const v128_t cap = wasm_i32x4_splat(kBehindCap);
        const v128_t lagLow = wasm_u32x4_shr(low, 4);
        const v128_t lagHigh = wasm_u32x4_shr(high, 4);
        const v128_t cappedLow = wasm_i32x4_eq(lagLow, cap);
        const v128_t cappedHigh = wasm_i32x4_eq(lagHigh, cap);
        const int kept = 2 * count_ < kPaths ? 2 * count_ : kPaths;
        const std::uint32_t capped = wasm_i32x4_bitmask(cappedLow) | wasm_i32x4_bitmask(cappedHigh) << 4;
        if ((capped & ((1u << kept) - 1)) != 0) return SearchStep::kInexact;

        // The new best moves the base on; the lags are taken from it again,
        // and the paths past those kept stay at the cap.
        const auto lead = static_cast<std::uint32_t>(wasm_i32x4_extract_lane(lagLow, 0));
        best_ += lead;
        const v128_t leadLanes = wasm_i32x4_splat(static_cast<std::int32_t>(lead));
        behind_[0] = wasm_u32x4_max(wasm_i32x4_sub(lagLow, leadLanes), wasm_v128_and(cappedLow, cap));
        behind_[1] = wasm_u32x4_max(wasm_i32x4_sub(lagHigh, leadLanes), wasm_v128_and(cappedHigh, cap));

        const v128_t index = wasm_i32x4_splat(15);
        const v128_t chosenLow = wasm_v128_and(low, index);
        const v128_t chosenHigh = wasm_v128_and(high, index);
        const v128_t chosen = wasm_i16x8_narrow_i32x4(chosenLow, chosenHigh);
        Keep(outputBelow, outputAbove, chosen);
        record_[n] = wasm_i8x16_narrow_i16x8(
            chosen, wasm_i16x8_narrow_i32x4(steps_.Codes(first.below), steps_.Codes(second.below)));
        count_ = kept;
        return bound_.base + bound_.weight * static_cast<double>(best_) < bound_.limit ? SearchStep::kGoing
                                                                                       : SearchStep::kGaveUp;
    }

    // The paths after the whole block.
    void Finish(CodePaths& out) const {
        out.count = count_;
        alignas(16) std::int16_t last[kPaths];
        alignas(16) std::int16_t secondLast[kPaths];
        alignas(16) std::uint32_t behind[kPaths];
        wasm_v128_store(last, last_);
        wasm_v128_store(secondLast, secondLast_);
        for (int half = 0; half < 2; ++half) wasm_v128_store(behind + 4 * half, behind_[half]);
        for (int k = 0; k < count_; ++k) {
            out.last[k] = last[k];
            out.secondLast[k] = secondLast[k];
            out.squaredError[k] = static_cast<double>(best_ + behind[k]);
        }
        TraceCodes(record_, count_, out);
    }

private:
    // 2^28 - 1: 16 times it plus an index fits 32 bits, and a lag capped at
    // it and a square (2^30 at most) sum below 2^31.
    static constexpr std::int32_t kBehindCap = (std::int32_t{1} << 28) - 1;

    // The squares of words 0 to 3 and of 4 to 7 of a difference, each word
    // paired with a zero in a dot product. The samples are 16-bit, so a
    // difference saturates to 16 bits only where it is 32767 or more, and
    // then its square, as the true one, is past the cap.
    PELORIN_INLINE static v128_t LowSquares(v128_t difference) {
        const v128_t words = wasm_i16x8_shuffle(difference, wasm_i16x8_splat(0), 0, 8, 1, 9, 2, 10, 3, 11);
        return wasm_i32x4_dot_i16x8(words, words);
    }
    PELORIN_INLINE static v128_t HighSquares(v128_t difference) {
        const v128_t words = wasm_i16x8_shuffle(difference, wasm_i16x8_splat(0), 4, 12, 5, 13, 6, 14, 7, 15);
        return wasm_i32x4_dot_i16x8(words, words);
    }

    // An extension's lag behind the best path, capped: its parent's lag plus
    // its square, which sum below 2^31, a square being 2^30 at most.
    PELORIN_INLINE static v128_t Lag(v128_t square, v128_t behind) {
        return wasm_u32x4_min(wasm_i32x4_add(behind, square), wasm_i32x4_splat(kBehindCap));
    }

    PELORIN_INLINE static v128_t Keys(v128_t lag, v128_t index) { return wasm_v128_or(wasm_i32x4_shl(lag, 4), index); }

    // The chosen extensions' outputs become the paths' last outputs, and
    // their parents' last the outputs before. The extensions' outputs are 16
    // words in two vectors, below (index 0 to 7) then above (8 to 15); each
    // chosen index as a word is turned into the byte pair 2 i, 2 i + 1, and a
    // swizzle gives zero for a byte index past 15, so each vector answers for
    // its own half and the two are joined. The parent is the index's low
    // three bits: the pair's low four.
    PELORIN_INLINE void Keep(v128_t outputBelow, v128_t outputAbove, v128_t chosen) {
        const v128_t bytes = wasm_i16x8_add(wasm_i16x8_mul(chosen, wasm_i16x8_splat(0x0202)), wasm_i16x8_splat(0x0100));
        secondLast_ = wasm_i8x16_swizzle(last_, wasm_v128_and(bytes, wasm_i8x16_splat(15)));
        last_ = wasm_v128_or(wasm_i8x16_swizzle(outputBelow, bytes),
                             wasm_i8x16_swizzle(outputAbove, wasm_i8x16_sub(bytes, wasm_i8x16_splat(16))));
    }

    const std::int32_t* samples_;
    PathSteps steps_;
    CostBound bound_;
    int count_ = 1;
    v128_t last_;        // each path's last output, a word each
    v128_t secondLast_;  // and the one before
    v128_t behind_[2];   // each path's lag behind the best, paths best first
    // The best path's squared error.
    std::int64_t best_ = 0;
    Record record_[PELORIN_BLOCK_SAMPLES];
};

}  // namespace

void SearchCodesSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                        int predictor, int shift, const CostBound& bound, CodePaths& out) {
    SearchOneAsBatch(SearchCodeBatchSimd128, samples, last, secondLast, predictor, shift, bound, out);
}

void SearchCodePairSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last,
                           std::int32_t secondLast, const CodeSearchRequest requests[2], CodePaths* out[2]) {
    SearchPairAsBatch(SearchCodeBatchSimd128, samples, last, secondLast, requests, out);
}

// Three searches at a time: four are no faster (more would not fit the
// registers and the instructions in flight).
void SearchCodeBatchSimd128(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart* starts, int count,
                            CodePaths* const* out) {
    RunSearchesTogether<NarrowKeySearch, 3>(samples, starts, count, out, SearchCodesWideSimd128);
}

}  // namespace pelorin::quality

#endif
