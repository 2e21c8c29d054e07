// The body of the vector kernels, written once over a small policy V of
// 32-bit integer lanes that each kernel's file defines for its instruction
// set:
//
//   V::Vector, V::kWidth (lanes per vector, a multiple of a group's four),
//   V::kBatchVectors (vectors kept in flight), V::Constants (a lane's taps
//   and quantiser constants in the form the policy likes), MakeConstants,
//   Load, Store, LoadGroups, StoreGroups, LoadErrors, StoreErrors (64-bit
//   errors as even and odd lanes), Broadcast, Add, Sub, Prediction,
//   RoundedStep, Decoded, NextHistory, Packed, PackedLast, Interleaved,
//   AddSquare, LostGroups, LoadUnaligned, Magnitude, Larger; and for a kernel
//   that takes its code search from here (SSE2; AVX2 has its own,
//   code_search_avx2.cpp), Load, Selected, and Lesser and Greater of two doubles.
//
// Each policy lives in an anonymous namespace, so every instantiation below
// is private to its file and cannot be merged with another instruction set's.
//
// Every value is a whole number and every operation exact, so the vector and
// plain lanes hold the same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/predictor_coefficients.h"
#include "candidate_lanes.h"

#if defined(__clang__)
#define PELORIN_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define PELORIN_UNROLL _Pragma("GCC unroll 16")
#else
#define PELORIN_UNROLL
#endif

namespace pelorin::quality::kernel {

// The groups of each vector: vector v takes the kWidth / 4 groups starting at
// lane first[v * kWidth / 4].
template <class V>
inline constexpr std::size_t kGroupsPerVector = static_cast<std::size_t>(V::kWidth / kGroupLanes);

template <class V>
inline typename V::Constants LaneConstants(const CandidateLanes& lanes, const int* at) {
    return V::MakeConstants(V::LoadGroups(lanes.taps, at), V::LoadGroups(lanes.lowestTarget, at),
                            V::LoadGroups(lanes.highestTarget, at), V::LoadGroups(lanes.stepMask, at));
}

// Runs the vectors' groups and marks in lost[i] whether every lane of the
// vectors' i-th group is beyond its error limit.
template <class V, std::size_t Vectors>
inline void RunBatch(CandidateLanes& lanes, const std::int32_t* samples, int first, int end, const int* firstLane,
                     std::uint8_t* lost) {
    using Vector = typename V::Vector;
    constexpr std::size_t pieces = kGroupsPerVector<V>;
    Vector history[Vectors];
    Vector errorEven[Vectors];
    Vector errorOdd[Vectors];
    typename V::Constants constants[Vectors];
    Vector halfStep[Vectors];
    // The last output also as the policy's packed words: the next history is
    // then the new output's words interleaved with these, two operations on
    // the recurrence's critical path.
    Vector packedLast[Vectors];
    for (std::size_t v = 0; v < Vectors; ++v) {
        const int* at = firstLane + v * pieces;
        constants[v] = LaneConstants<V>(lanes, at);
        halfStep[v] = V::LoadGroups(lanes.halfStep, at);
        if (first == 0) {
            history[v] = V::Broadcast(lanes.startHistory);
            V::LoadErrors(lanes.initialError, at, errorEven[v], errorOdd[v]);
        } else {
            history[v] = V::LoadGroups(lanes.history, at);
            V::LoadErrors(lanes.squaredError, at, errorEven[v], errorOdd[v]);
        }
        packedLast[v] = V::PackedLast(history[v]);
    }
    for (int n = first; n < end; ++n) {
        const Vector input = V::Broadcast(samples[n]);
        // Unrolled, so that each lane's history stays in registers.
        PELORIN_UNROLL
        for (std::size_t v = 0; v < Vectors; ++v) {
            const Vector prediction = V::Prediction(history[v], constants[v]);
            const Vector step = V::RoundedStep(V::Sub(V::Add(input, halfStep[v]), prediction), constants[v]);
            V::StoreGroups(lanes.steps[n], firstLane + v * pieces, step);
            const Vector sum = V::Add(step, prediction);
            const Vector packed = V::Packed(sum);
            history[v] = V::Interleaved(packed, packedLast[v]);
            packedLast[v] = packed;
            V::AddSquare(V::Sub(V::Decoded(sum), input), errorEven[v], errorOdd[v]);
        }
    }
    for (std::size_t v = 0; v < Vectors; ++v) {
        const int* at = firstLane + v * pieces;
        V::StoreGroups(lanes.history, at, history[v]);
        V::StoreErrors(lanes.squaredError, at, errorEven[v], errorOdd[v]);
        Vector limitEven;
        Vector limitOdd;
        V::LoadErrors(lanes.errorLimit, at, limitEven, limitOdd);
        const int lostGroups = V::LostGroups(errorEven[v], errorOdd[v], limitEven, limitOdd);
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            lost[v * pieces + piece] = static_cast<std::uint8_t>(lostGroups >> piece & 1);
        }
    }
}

// Groups are run in batches of up to kBatchVectors vectors, so that several
// independent recurrences hide each other's latency. A vector wider than a
// group takes several groups; the last vector of an odd list repeats its
// last group, which only writes the same values twice.
template <class V, std::size_t Vectors>
inline void RunVectorsOf(CandidateLanes& lanes, const std::int32_t* samples, int first, int end,
                         const std::uint8_t* groups, int groupCount, std::uint8_t* lost) {
    constexpr std::size_t pieces = kGroupsPerVector<V>;
    int firstLane[Vectors * pieces];
    for (std::size_t i = 0; i < Vectors * pieces; ++i) {
        const int g = static_cast<int>(i) < groupCount ? static_cast<int>(i) : groupCount - 1;
        firstLane[i] = groups[g] * kGroupLanes;
    }
    std::uint8_t batchLost[Vectors * pieces];
    RunBatch<V, Vectors>(lanes, samples, first, end, firstLane, batchLost);
    for (int i = 0; i < groupCount; ++i) lost[i] = batchLost[i];
}

template <class V, std::size_t Vectors>
inline void RunRemainder(CandidateLanes& lanes, const std::int32_t* samples, int first, int end,
                         const std::uint8_t* groups, int groupCount, std::uint8_t* lost) {
    if constexpr (Vectors > 0) {
        constexpr std::size_t pieces = kGroupsPerVector<V>;
        if (static_cast<std::size_t>(groupCount) > (Vectors - 1) * pieces) {
            RunVectorsOf<V, Vectors>(lanes, samples, first, end, groups, groupCount, lost);
        } else {
            RunRemainder<V, Vectors - 1>(lanes, samples, first, end, groups, groupCount, lost);
        }
    }
}

template <class V>
inline int RunGroups(CandidateLanes& lanes, const std::int32_t samples[PELORIN_BLOCK_SAMPLES], int first, int end,
                     std::uint8_t* groups, int groupCount) {
    constexpr int batchGroups = static_cast<int>(V::kBatchVectors * kGroupsPerVector<V>);
    std::uint8_t lost[kLaneGroups];
    int g = 0;
    for (; g + batchGroups <= groupCount; g += batchGroups) {
        RunVectorsOf<V, V::kBatchVectors>(lanes, samples, first, end, groups + g, batchGroups, lost + g);
    }
    if (g < groupCount) {
        RunRemainder<V, V::kBatchVectors>(lanes, samples, first, end, groups + g, groupCount - g, lost + g);
    }
    // Kept without a branch: which groups drop out is unpredictable.
    int kept = 0;
    for (int i = 0; i < groupCount; ++i) {
        groups[kept] = groups[i];
        kept += 1 - lost[i];
    }
    return kept;
}

// The residuals block analysis forms, a vector of samples at a time: each
// sample's pair of earlier samples packed as a lane's history, so that the
// lanes' prediction serves. The last vector may overlap the one before,
// which a maximum does not mind.
template <class V>
inline void Peaks(const std::int32_t context[PELORIN_BLOCK_SAMPLES + 2], std::int32_t peaks[kPredictorCount]) {
    using Vector = typename V::Vector;
    constexpr int kSamples = static_cast<int>(PELORIN_BLOCK_SAMPLES);
    static_assert(kSamples >= V::kWidth);
    constexpr std::size_t kVectors = static_cast<std::size_t>((kSamples + V::kWidth - 1) / V::kWidth);
    Vector input[kVectors];
    Vector history[kVectors];
    for (std::size_t v = 0; v < kVectors; ++v) {
        const int start = static_cast<int>(v) * V::kWidth;
        const int n = start < kSamples - V::kWidth ? start : kSamples - V::kWidth;
        input[v] = V::LoadUnaligned(context + n + 2);
        history[v] = V::NextHistory(V::LoadUnaligned(context + n), V::LoadUnaligned(context + n + 1));
    }
    for (int p = 0; p < kPredictorCount; ++p) {
        const Vector none = V::Broadcast(0);
        const typename V::Constants constants =
            V::MakeConstants(V::Broadcast(PackHistory(PredictorTaps[p].k0, PredictorTaps[p].k1)), none, none, none);
        Vector peak = none;
        for (std::size_t v = 0; v < kVectors; ++v) {
            peak = V::Larger(peak, V::Magnitude(V::Sub(input[v], V::Prediction(history[v], constants))));
        }
        alignas(32) std::int32_t lanes[V::kWidth];
        V::Store(lanes, peak);
        std::int32_t largest = lanes[0];
        for (int k = 1; k < V::kWidth; ++k) largest = lanes[k] > largest ? lanes[k] : largest;
        peaks[p] = largest;
    }
}

template <class V>
inline void Order(double& a, double& b) {
    const double lesser = V::Lesser(a, b);
    b = V::Greater(a, b);
    a = lesser;
}

// Leaves the 8 smallest of 16 values sorted in k[0] to k[7]: Batcher's
// odd-even merge sort, less the comparators that only order the larger half.
// Written out, so that the values stay in registers and every comparator is a
// minimum and a maximum, not a branch.
template <class V>
inline void SortBestHalfOf16(double k[16]) {
    Order<V>(k[0], k[1]); Order<V>(k[2], k[3]); Order<V>(k[0], k[2]); Order<V>(k[1], k[3]); Order<V>(k[1], k[2]); Order<V>(k[4], k[5]);
    Order<V>(k[6], k[7]); Order<V>(k[4], k[6]); Order<V>(k[5], k[7]); Order<V>(k[5], k[6]); Order<V>(k[0], k[4]); Order<V>(k[2], k[6]);
    Order<V>(k[2], k[4]); Order<V>(k[1], k[5]); Order<V>(k[3], k[7]); Order<V>(k[3], k[5]); Order<V>(k[1], k[2]); Order<V>(k[3], k[4]);
    Order<V>(k[5], k[6]); Order<V>(k[8], k[9]); Order<V>(k[10], k[11]); Order<V>(k[8], k[10]); Order<V>(k[9], k[11]); Order<V>(k[9], k[10]);
    Order<V>(k[12], k[13]); Order<V>(k[14], k[15]); Order<V>(k[12], k[14]); Order<V>(k[13], k[15]); Order<V>(k[13], k[14]); Order<V>(k[8], k[12]);
    Order<V>(k[10], k[14]); Order<V>(k[10], k[12]); Order<V>(k[9], k[13]); Order<V>(k[11], k[15]); Order<V>(k[11], k[13]); Order<V>(k[9], k[10]);
    Order<V>(k[11], k[12]); Order<V>(k[13], k[14]); Order<V>(k[0], k[8]); Order<V>(k[4], k[12]); Order<V>(k[4], k[8]); Order<V>(k[2], k[10]);
    Order<V>(k[6], k[14]); Order<V>(k[6], k[10]); Order<V>(k[2], k[4]); Order<V>(k[6], k[8]); Order<V>(k[1], k[9]); Order<V>(k[5], k[13]);
    Order<V>(k[5], k[9]); Order<V>(k[3], k[11]); Order<V>(k[7], k[15]); Order<V>(k[7], k[11]); Order<V>(k[3], k[5]); Order<V>(k[7], k[9]);
    Order<V>(k[1], k[2]); Order<V>(k[3], k[4]); Order<V>(k[5], k[6]); Order<V>(k[7], k[8]);
}

// The code search. The paths are lanes: each path's two extensions (the
// step below its target and the one above) are formed as the lanes form
// theirs, and ranked by a key that is their squared error (a whole number
// below 2^37) times 16 plus their index, so that the keys are distinct and
// exact as doubles, equal errors fall in a fixed order, and a branch-free
// network sorts them. A search is moved on a sample at a time, so that two
// can run side by side.
template <class V>
class CodeSearch {
public:
    CodeSearch(const std::int32_t* samples, std::int32_t startLast, std::int32_t startSecondLast, int predictor,
               int shift, const CostBound& bound)
        : samples_(samples),
          stepShift_(kMaxShift - shift),
          constants_(V::MakeConstants(V::Broadcast(PackHistory(PredictorTaps[predictor].k0, PredictorTaps[predictor].k1)),
                                      V::Broadcast(-8 * (std::int32_t{1} << stepShift_)),
                                      V::Broadcast(7 * (std::int32_t{1} << stepShift_) - 1),
                                      V::Broadcast(-(std::int32_t{1} << stepShift_)))),
          step_(V::Broadcast(std::int32_t{1} << stepShift_)),
          bound_(bound) {
        // Every lane is a path at this one predictor and shift. With no half
        // step added, and a highest target below the 7th step, the masked
        // target is the step below it among codes -8 to 6. Paths best first;
        // an unused path has an infinite error, so its extensions rank last.
        for (int j = 0; j < kPaths; ++j) error_[j] = j == 0 ? 0.0 : kInfinity;
        for (auto& history : history_) history = V::Broadcast(PackHistory(startLast, startSecondLast));
        for (int i = 0; i < kChildren; ++i) index_[i] = i;
    }

    // Moves the paths on by sample n. False once the best path, and so every
    // path, cannot cost below the bound's limit.
    bool Advance(int n) {
        using Vector = typename V::Vector;
        const Vector input = V::Broadcast(samples_[n]);
        // Extension i is path i % 8 with its lower step (i < 8) or the one above.
        alignas(32) std::int32_t childStep[kChildren];
        alignas(32) std::int32_t childHistory[kChildren];
        alignas(32) std::int32_t childDifference[kChildren];
        for (int j = 0; j < kPaths; j += V::kWidth) {
            const Vector pathHistory = history_[j / V::kWidth];
            const Vector prediction = V::Prediction(pathHistory, constants_);
            const Vector below = V::RoundedStep(V::Sub(input, prediction), constants_);
            for (int option = 0; option < 2; ++option) {
                const Vector candidate = option == 0 ? below : V::Add(below, step_);
                const Vector decoded = V::Decoded(V::Add(candidate, prediction));
                const int child = option * kPaths + j;
                V::Store(childStep + child, candidate);
                V::Store(childHistory + child, V::NextHistory(pathHistory, decoded));
                V::Store(childDifference + child, V::Sub(decoded, input));
            }
        }
        alignas(32) double childError[kChildren];
        alignas(32) double key[kChildren];
        // Written as plain loops over whole arrays, which the compiler turns
        // into the instruction set's vectors.
        alignas(32) double difference[kChildren];
        for (int i = 0; i < kChildren; ++i) difference[i] = static_cast<double>(childDifference[i]);
        for (int j = 0; j < kPaths; ++j) {
            childError[j] = error_[j] + difference[j] * difference[j];
            childError[j + kPaths] = error_[j] + difference[j + kPaths] * difference[j + kPaths];
        }
        for (int i = 0; i < kChildren; ++i) key[i] = childError[i] * 16.0 + index_[i];
        SortBestHalfOf16<V>(key);
        const int kept = 2 * count_ < kPaths ? 2 * count_ : kPaths;
        int chosen[kPaths];
        for (int k = 0; k < kPaths; ++k) {
            // Past the kept paths, a copy of the best with no error budget left.
            const int child = static_cast<int>(static_cast<long long>(key[k < kept ? k : 0]) & (kChildren - 1));
            chosen[k] = child;
            error_[k] = k < kept ? childError[child] : kInfinity;
            from_[n][k] = static_cast<std::uint8_t>(child & (kPaths - 1));
            chosenStep_[n][k] = childStep[child];
        }
        // Lane by lane: a vector load of values just stored one at a time
        // would wait for the stores, on the critical path.
        for (int v = 0; v < kPaths / V::kWidth; ++v) history_[v] = V::Selected(childHistory, chosen + v * V::kWidth);
        count_ = kept;
        return bound_.base + bound_.weight * error_[0] < bound_.limit;
    }

    // The paths after the whole block.
    void Finish(CodePaths& out) const {
        out.count = count_;
        alignas(32) std::int32_t history[kPaths];
        for (int v = 0; v < kPaths / V::kWidth; ++v) V::Store(history + v * V::kWidth, history_[v]);
        int at[kPaths];
        for (int k = 0; k < count_; ++k) {
            out.last[k] = HistoryLast(history[k]);
            out.secondLast[k] = HistorySecondLast(history[k]);
            out.squaredError[k] = error_[k];
            at[k] = k;
        }
        // Back through the block, all paths at once: their chains of lookups
        // are independent, so they overlap.
        for (int n = PELORIN_BLOCK_SAMPLES - 1; n >= 0; --n) {
            for (int k = 0; k < count_; ++k) {
                out.codes[k][n] = static_cast<std::int8_t>(chosenStep_[n][at[k]] >> stepShift_);
                at[k] = from_[n][at[k]];
            }
        }
    }

private:
    static constexpr int kPaths = kCodePaths;
    static constexpr int kChildren = 2 * kPaths;
    static_assert(kPaths % V::kWidth == 0);

    const std::int32_t* samples_;
    int stepShift_;
    typename V::Constants constants_;
    typename V::Vector step_;
    CostBound bound_;
    int count_ = 1;
    typename V::Vector history_[kPaths / V::kWidth];
    alignas(32) double error_[kPaths];
    alignas(32) double index_[kChildren];
    std::uint8_t from_[PELORIN_BLOCK_SAMPLES][kPaths];
    std::int32_t chosenStep_[PELORIN_BLOCK_SAMPLES][kPaths];
};

template <class V>
inline void SearchCodes(const std::int32_t* samples, std::int32_t startLast, std::int32_t startSecondLast,
                        int predictor, int shift, const CostBound& bound, CodePaths& out) {
    CodeSearch<V> search(samples, startLast, startSecondLast, predictor, shift, bound);
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        if (!search.Advance(n)) {
            out.count = 0;
            return;
        }
    }
    search.Finish(out);
}

// Two searches from one history, a sample of each in turn: their chains of
// dependent steps are independent, so they overlap. Each ends as it would
// alone.
template <class V>
inline void SearchCodePair(const std::int32_t* samples, std::int32_t startLast, std::int32_t startSecondLast,
                           const CodeSearchRequest requests[2], CodePaths* out[2]) {
    CodeSearch<V> first(samples, startLast, startSecondLast, requests[0].predictor, requests[0].shift,
                        requests[0].bound);
    CodeSearch<V> second(samples, startLast, startSecondLast, requests[1].predictor, requests[1].shift,
                         requests[1].bound);
    RunSearchPair(first, second, out);
}

// A batch of searches: pairs where two neighbours start from one history,
// the others alone.
template <class V>
inline void SearchCodeBatch(const std::int32_t* samples, const CodeSearchStart* starts, int count,
                            CodePaths* const* out) {
    int i = 0;
    while (i < count) {
        const CodeSearchStart& start = starts[i];
        if (i + 1 < count && starts[i + 1].last == start.last && starts[i + 1].secondLast == start.secondLast) {
            const CodeSearchRequest requests[2] = {start.request, starts[i + 1].request};
            CodePaths* pair[2] = {out[i], out[i + 1]};
            SearchCodePair<V>(samples, start.last, start.secondLast, requests, pair);
            i += 2;
        } else {
            SearchCodes<V>(samples, start.last, start.secondLast, start.request.predictor, start.request.shift,
                           start.request.bound, *out[i]);
            i += 1;
        }
    }
}

}  // namespace pelorin::quality::kernel
