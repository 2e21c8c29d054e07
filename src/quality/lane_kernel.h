// The body of the vector kernels, written once over a small vector policy V
// that each kernel's file defines for its instruction set:
//
//   V::Vector, V::kWidth (doubles per vector), V::kBatchVectors (vectors
//   kept in flight), Load, Store, Broadcast, Add, Sub, Mul, Min, Max, And, Or,
//   Truncate, Round (to nearest, ties to even), Less, Equal, AndMask, Any,
//   LoadUnaligned, AndNot, Floor, and Lesser and Greater of two doubles.
//
// Each policy lives in an anonymous namespace, so every instantiation below
// is private to its file and cannot be merged with another instruction set's.
//
// The operations are those of the scalar kernel, in the same order, each
// rounded once and none fused: vector and scalar lanes hold the same values.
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

// The decoder's prediction, (k0 * y1 + k1 * y2 + 32) >> 6, in doubles: the
// sum is a whole number below 2^24, so exact, and a sixty-fourth of it is
// exact too, so its floor is the arithmetic shift.
template <class V>
inline typename V::Vector Prediction(typename V::Vector k0, typename V::Vector k1, typename V::Vector last,
                                     typename V::Vector secondLast, typename V::Vector half,
                                     typename V::Vector sixtyFourth) {
    return V::Floor(V::Mul(V::Add(V::Add(V::Mul(k0, last), V::Mul(k1, secondLast)), half), sixtyFourth));
}

template <class V, std::size_t Vectors>
inline void RunBatch(CandidateLanes& lanes, const double* samples, int first, int end, const int* lane) {
    using Vector = typename V::Vector;
    Vector last[Vectors];
    Vector secondLast[Vectors];
    Vector error[Vectors];
    for (std::size_t v = 0; v < Vectors; ++v) {
        if (first == 0) {
            last[v] = V::Broadcast(lanes.startLast);
            secondLast[v] = V::Broadcast(lanes.startSecondLast);
            error[v] = V::Load(lanes.initialError + lane[v]);
        } else {
            last[v] = V::Load(lanes.lastOutput + lane[v]);
            secondLast[v] = V::Load(lanes.secondLastOutput + lane[v]);
            error[v] = V::Load(lanes.squaredError + lane[v]);
        }
    }
    const Vector lowestCode = V::Broadcast(-8.0);
    const Vector highestCode = V::Broadcast(7.0);
    const Vector lowestSample = V::Broadcast(-32768.0);
    const Vector highestSample = V::Broadcast(32767.0);
    const Vector half = V::Broadcast(32.0);
    const Vector sixtyFourth = V::Broadcast(1.0 / 64.0);
    for (int n = first; n < end; ++n) {
        const Vector input = V::Broadcast(samples[n]);
        // Unrolled, so that each lane's history stays in registers.
        PELORIN_UNROLL
        for (std::size_t v = 0; v < Vectors; ++v) {
            const Vector prediction = Prediction<V>(V::Load(lanes.previousTap + lane[v]), V::Load(lanes.beforePreviousTap + lane[v]),
                                                    last[v], secondLast[v], half, sixtyFourth);
            const Vector scaled = V::Mul(V::Sub(input, prediction), V::Load(lanes.inverseStep + lane[v]));
            // Clipping before rounding gives the same code as after, and keeps
            // the value in the range where rounding is exact.
            const Vector code = V::Round(V::Min(V::Max(scaled, lowestCode), highestCode));
            V::Store(lanes.codes[n] + lane[v], code);
            // code * step is the decoder's step exactly, a whole number.
            const Vector output =
                V::Min(V::Max(V::Add(V::Mul(code, V::Load(lanes.step + lane[v])), prediction), lowestSample), highestSample);
            const Vector difference = V::Sub(output, input);
            error[v] = V::Add(error[v], V::Mul(difference, difference));
            secondLast[v] = last[v];
            last[v] = output;
        }
    }
    for (std::size_t v = 0; v < Vectors; ++v) {
        V::Store(lanes.lastOutput + lane[v], last[v]);
        V::Store(lanes.secondLastOutput + lane[v], secondLast[v]);
        V::Store(lanes.squaredError + lane[v], error[v]);
    }
}

template <class V>
inline bool IsContender(const CandidateLanes& lanes, int group) {
    const typename V::Vector best = V::Broadcast(lanes.bestScore);
    const typename V::Vector bestRank = V::Broadcast(lanes.bestRank);
    typename V::Vector contends = V::Broadcast(0.0);
    for (int lane = group * kGroupLanes; lane < (group + 1) * kGroupLanes; lane += V::kWidth) {
        const typename V::Vector score = V::Mul(V::Load(lanes.weight + lane), V::Load(lanes.squaredError + lane));
        const typename V::Vector winsTie = V::AndMask(V::Equal(score, best), V::Less(V::Load(lanes.tieRank + lane), bestRank));
        contends = V::Or(contends, V::Or(V::Less(score, best), winsTie));
    }
    return V::Any(contends);
}

// Groups are run in batches of up to kBatchVectors vectors, so that several
// independent recurrences hide each other's latency.
template <class V, std::size_t Groups>
inline void RunGroupsOf(CandidateLanes& lanes, const double* samples, int first, int end, const std::uint8_t* groups) {
    constexpr std::size_t vectorsPerGroup = kGroupLanes / V::kWidth;
    int lane[Groups * vectorsPerGroup];
    for (std::size_t g = 0; g < Groups; ++g) {
        for (std::size_t v = 0; v < vectorsPerGroup; ++v) {
            lane[g * vectorsPerGroup + v] = groups[g] * kGroupLanes + static_cast<int>(v) * V::kWidth;
        }
    }
    RunBatch<V, Groups * vectorsPerGroup>(lanes, samples, first, end, lane);
}

template <class V, std::size_t Groups>
inline void RunRemainder(CandidateLanes& lanes, const double* samples, int first, int end, const std::uint8_t* groups,
                         int count) {
    if constexpr (Groups > 0) {
        if (count == static_cast<int>(Groups)) {
            RunGroupsOf<V, Groups>(lanes, samples, first, end, groups);
        } else {
            RunRemainder<V, Groups - 1>(lanes, samples, first, end, groups, count);
        }
    }
}

template <class V>
inline int RunGroups(CandidateLanes& lanes, const double* samples, int first, int end, std::uint8_t* groups,
                     int groupCount) {
    constexpr std::size_t batchGroups = V::kBatchVectors * V::kWidth / kGroupLanes;
    static_assert(batchGroups >= 1);
    int g = 0;
    for (; g + static_cast<int>(batchGroups) <= groupCount; g += static_cast<int>(batchGroups)) {
        RunGroupsOf<V, batchGroups>(lanes, samples, first, end, groups + g);
    }
    RunRemainder<V, batchGroups - 1>(lanes, samples, first, end, groups + g, groupCount - g);
    // Kept without a branch: which groups drop out is unpredictable.
    int kept = 0;
    for (int i = 0; i < groupCount; ++i) {
        const std::uint8_t group = groups[i];
        groups[kept] = group;
        kept += IsContender<V>(lanes, group) ? 1 : 0;
    }
    return kept;
}

// The same residuals as block analysis forms, several samples at a time.
template <class V>
inline void Peaks(const double history[PELORIN_BLOCK_SAMPLES + 2], double peaks[5]) {
    static_assert(PELORIN_BLOCK_SAMPLES % V::kWidth == 0);
    const typename V::Vector signBit = V::Broadcast(-0.0);
    for (int p = 0; p < kPredictorCount; ++p) {
        const typename V::Vector c0 = V::Broadcast(PredictorCoefficients[p].previous);
        const typename V::Vector c1 = V::Broadcast(PredictorCoefficients[p].beforePrevious);
        typename V::Vector peak = V::Broadcast(0.0);
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; n += V::kWidth) {
            const typename V::Vector residual =
                V::Add(V::LoadUnaligned(history + n + 2),
                       V::Add(V::Mul(c0, V::LoadUnaligned(history + n + 1)), V::Mul(c1, V::LoadUnaligned(history + n))));
            peak = V::Max(peak, V::AndNot(signBit, residual));
        }
        alignas(32) double lanes[V::kWidth];
        V::Store(lanes, peak);
        double largest = lanes[0];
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

// The code search. Each path's two extensions are formed as the lanes form
// theirs; the extensions are ranked by a key that is their squared error (a
// whole number far below 2^49) times 16 plus their index, so that the keys
// are distinct and exact, equal errors fall in a fixed order, and a
// branch-free network sorts them.
template <class V>
inline void SearchCodes(const double* samples, std::int32_t startLast, std::int32_t startSecondLast, int predictor,
                        int shift, CodePaths& out) {
    using Vector = typename V::Vector;
    constexpr int kPaths = kCodePaths;
    constexpr int kChildren = 2 * kPaths;
    static_assert(kPaths == 8 && kPaths % V::kWidth == 0);
    const PredictionTaps& taps = PredictorTaps[predictor];
    const Vector previous = V::Broadcast(taps.k0);
    const Vector beforePrevious = V::Broadcast(taps.k1);
    const Vector inverseStep = V::Broadcast(1.0 / static_cast<double>(1 << (12 - shift)));
    const Vector step = V::Broadcast(static_cast<double>(1 << (12 - shift)));
    const Vector lowestCode = V::Broadcast(-8.0);
    const Vector highestCode = V::Broadcast(7.0);
    const Vector highestLower = V::Broadcast(6.0);
    const Vector one = V::Broadcast(1.0);
    const Vector lowestSample = V::Broadcast(-32768.0);
    const Vector highestSample = V::Broadcast(32767.0);
    const Vector half = V::Broadcast(32.0);
    const Vector sixtyFourth = V::Broadcast(1.0 / 64.0);
    const Vector sixteen = V::Broadcast(16.0);

    // Paths best first; an unused path has an infinite error, so its
    // extensions rank last, and a finite history, so they stay finite.
    alignas(32) double last[kPaths];
    alignas(32) double secondLast[kPaths];
    alignas(32) double error[kPaths];
    alignas(32) double index[kChildren];
    for (int j = 0; j < kPaths; ++j) {
        last[j] = static_cast<double>(startLast);
        secondLast[j] = static_cast<double>(startSecondLast);
        error[j] = j == 0 ? 0.0 : kInfinity;
    }
    for (int i = 0; i < kChildren; ++i) index[i] = i;
    std::uint8_t from[PELORIN_BLOCK_SAMPLES][kPaths];
    std::int8_t code[PELORIN_BLOCK_SAMPLES][kPaths];
    int count = 1;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const Vector input = V::Broadcast(samples[n]);
        // Extension i is path i % 8 with its lower code (i < 8) or the one above.
        alignas(32) double lower[kPaths];
        alignas(32) double childOutput[kChildren];
        alignas(32) double childError[kChildren];
        alignas(32) double key[kChildren];
        for (int j = 0; j < kPaths; j += V::kWidth) {
            const Vector pathLast = V::Load(last + j);
            const Vector prediction =
                Prediction<V>(previous, beforePrevious, pathLast, V::Load(secondLast + j), half, sixtyFourth);
            const Vector scaled = V::Mul(V::Sub(input, prediction), inverseStep);
            // The two codes around the target; at the top of the range, 6 and 7.
            const Vector below = V::Min(V::Floor(V::Min(V::Max(scaled, lowestCode), highestCode)), highestLower);
            V::Store(lower + j, below);
            const Vector pathError = V::Load(error + j);
            for (int option = 0; option < 2; ++option) {
                const Vector candidate = option == 0 ? below : V::Add(below, one);
                const Vector output =
                    V::Min(V::Max(V::Add(V::Mul(candidate, step), prediction), lowestSample), highestSample);
                const Vector difference = V::Sub(output, input);
                const Vector total = V::Add(pathError, V::Mul(difference, difference));
                const int child = option * kPaths + j;
                V::Store(childOutput + child, output);
                V::Store(childError + child, total);
                V::Store(key + child, V::Add(V::Mul(total, sixteen), V::Load(index + child)));
            }
        }
        SortBestHalfOf16<V>(key);
        const int kept = 2 * count < kPaths ? 2 * count : kPaths;
        double nextLast[kPaths];
        double nextSecondLast[kPaths];
        double nextError[kPaths];
        for (int k = 0; k < kPaths; ++k) {
            // Past the kept paths, a copy of the best with no error budget left.
            const int child = k < kept ? static_cast<int>(static_cast<long long>(key[k]) & (kChildren - 1))
                                       : static_cast<int>(static_cast<long long>(key[0]) & (kChildren - 1));
            const int parent = child & (kPaths - 1);
            nextLast[k] = childOutput[child];
            nextSecondLast[k] = last[parent];
            nextError[k] = k < kept ? childError[child] : kInfinity;
            from[n][k] = static_cast<std::uint8_t>(parent);
            code[n][k] = static_cast<std::int8_t>(static_cast<int>(lower[parent]) + (child >> 3));
        }
        for (int k = 0; k < kPaths; ++k) {
            last[k] = nextLast[k];
            secondLast[k] = nextSecondLast[k];
            error[k] = nextError[k];
        }
        count = kept;
    }
    out.count = count;
    for (int k = 0; k < count; ++k) {
        out.last[k] = static_cast<std::int32_t>(last[k]);
        out.secondLast[k] = static_cast<std::int32_t>(secondLast[k]);
        out.squaredError[k] = error[k];
        int at = k;
        for (int n = PELORIN_BLOCK_SAMPLES - 1; n >= 0; --n) {
            out.codes[k][n] = code[n][at];
            at = from[n][at];
        }
    }
}

}  // namespace pelorin::quality::kernel
