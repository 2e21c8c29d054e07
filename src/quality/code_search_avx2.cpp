// The code search on AVX2. The eight paths are the eight 32-bit lanes of one
// vector; their sixteen extensions (each path's step below its target and the
// one above) are ranked by a key, 16 times their squared error plus their
// index, held as doubles four to a register. The keys are whole numbers below
// 2^42, so exact, and distinct, so that any sorting network keeps the same
// eight in the same order as the plain kernel's ordered list; here the network
// runs on whole registers (minimum, maximum, shuffles) rather than a value at
// a time, and the chosen paths' histories and codes are gathered by lane
// permutes rather than loads.
//
// This file alone is compiled for AVX2, and defines nothing outside its
// anonymous namespace but the two entries of code_search_avx2.h, so no AVX2
// code can stand in for a baseline function at link time.
#include "code_search_avx2.h"

#include "kernels.h"

#if PELORIN_MAY_HAVE_AVX2

#include <immintrin.h>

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

class CodeSearch {
public:
    CodeSearch(const std::int32_t* samples, std::int32_t startLast, std::int32_t startSecondLast, int predictor,
               int shift, const CostBound& bound)
        : samples_(samples),
          stepShift_(_mm_cvtsi32_si128(kMaxShift - shift)),
          taps_(_mm256_set1_epi32(PackedPair(PredictorTaps[predictor].k0, PredictorTaps[predictor].k1))),
          lowest_(_mm256_set1_epi32(-8 * (std::int32_t{1} << (kMaxShift - shift)))),
          highest_(_mm256_set1_epi32(7 * (std::int32_t{1} << (kMaxShift - shift)) - 1)),
          mask_(_mm256_set1_epi32(-(std::int32_t{1} << (kMaxShift - shift)))),
          step_(_mm256_set1_epi32(std::int32_t{1} << (kMaxShift - shift))),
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
        const __m256i prediction =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(history_, taps_), _mm256_set1_epi32(32)), 6);
        // With no half step added, and a highest target below the 7th step,
        // the masked target is the step below it among codes -8 to 6.
        const __m256i below =
            _mm256_and_si256(_mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(input, prediction), lowest_), highest_),
                             mask_);
        const __m256i above = _mm256_add_epi32(below, step_);
        const __m256i decodedBelow = Clamped(_mm256_add_epi32(below, prediction));
        const __m256i decodedAbove = Clamped(_mm256_add_epi32(above, prediction));
        const __m256i moved = _mm256_slli_epi32(history_, 16);
        const __m256i historyBelow = _mm256_blend_epi16(moved, decodedBelow, 0x55);
        const __m256i historyAbove = _mm256_blend_epi16(moved, decodedAbove, 0x55);

        // 16 d^2 as (4 d)^2: |4 d| < 2^19.
        const __m256i differenceBelow = _mm256_slli_epi32(_mm256_sub_epi32(decodedBelow, input), 2);
        const __m256i differenceAbove = _mm256_slli_epi32(_mm256_sub_epi32(decodedAbove, input), 2);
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
        // Index 8 and up is the step above; the permutes read only the low
        // three bits, the path.
        const __m256 fromAbove = _mm256_castsi256_ps(_mm256_slli_epi32(chosen, 28));
        history_ = _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(historyBelow, chosen)),
                             _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(historyAbove, chosen)), fromAbove));
        // Each chosen path's record: its code times 8 plus the path it
        // extends. The step above is one code higher: 8 more.
        const __m256i recordBelow = _mm256_or_si256(_mm256_slli_epi32(_mm256_sra_epi32(below, stepShift_), 3),
                                                    _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(record_[n]),
                            _mm256_add_epi32(_mm256_permutevar8x32_epi32(recordBelow, chosen),
                                             _mm256_and_si256(chosen, _mm256_set1_epi32(8))));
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
        // Back through the block, all paths at once: a permute of each
        // sample's records follows every path one sample back, so the only
        // chain from one sample to the next is a permute and a mask.
        __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (int n = PELORIN_BLOCK_SAMPLES - 1; n >= 0; --n) {
            const __m256i records =
                _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(record_[n])), at);
            alignas(32) std::int32_t codes[kPaths];
            _mm256_store_si256(reinterpret_cast<__m256i*>(codes), _mm256_srai_epi32(records, 3));
            for (int k = 0; k < count_; ++k) out.codes[k][n] = static_cast<std::int8_t>(codes[k]);
            at = _mm256_and_si256(records, _mm256_set1_epi32(7));
        }
    }

private:
    PELORIN_INLINE static __m256i Clamped(__m256i sum) {
        return _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
    }

    const std::int32_t* samples_;
    __m128i stepShift_;
    __m256i taps_;
    __m256i lowest_;
    __m256i highest_;
    __m256i mask_;
    __m256i step_;
    CostBound bound_;
    int count_ = 1;
    __m256i history_;         // PackedPair(last, second last) of each path
    __m256d scaledError_[2];  // 16 times each path's squared error, paths best first
    std::int32_t record_[PELORIN_BLOCK_SAMPLES][kPaths];
};

}  // namespace

void SearchCodesAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                     int predictor, int shift, const CostBound& bound, CodePaths& out) {
    CodeSearch search(samples, last, secondLast, predictor, shift, bound);
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        if (!search.Advance(n)) {
            out.count = 0;
            return;
        }
    }
    search.Finish(out);
}

// A sample of each search in turn: their chains of dependent steps are
// independent, so they overlap. Each ends as it would alone.
void SearchCodePairAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                        const CodeSearchRequest requests[2], CodePaths* out[2]) {
    CodeSearch first(samples, last, secondLast, requests[0].predictor, requests[0].shift, requests[0].bound);
    CodeSearch second(samples, last, secondLast, requests[1].predictor, requests[1].shift, requests[1].bound);
    RunSearchPair(first, second, out);
}

// The searches a few at a time (more would not fit the processor's window
// of instructions in flight), a sample of each in turn while it lives.
void SearchCodeBatchAvx2(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart* starts, int count,
                         CodePaths* const* out) {
    constexpr int kTogether = 3;
    for (int first = 0; first < count; first += kTogether) {
        const int together = count - first < kTogether ? count - first : kTogether;
        alignas(CodeSearch) unsigned char storage[kTogether][sizeof(CodeSearch)];
        CodeSearch* searches[kTogether];
        bool alive[kTogether] = {};
        for (int i = 0; i < together; ++i) {
            const CodeSearchStart& start = starts[first + i];
            searches[i] = new (storage[i]) CodeSearch(samples, start.last, start.secondLast, start.request.predictor,
                                                      start.request.shift, start.request.bound);
            alive[i] = true;
        }
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            bool any = false;
            for (int i = 0; i < together; ++i) {
                if (alive[i]) alive[i] = searches[i]->Advance(n);
                any |= alive[i];
            }
            if (!any) break;
        }
        for (int i = 0; i < together; ++i) {
            if (alive[i]) {
                searches[i]->Finish(*out[first + i]);
            } else {
                out[first + i]->count = 0;
            }
        }
    }
}

}  // namespace pelorin::quality

#endif
