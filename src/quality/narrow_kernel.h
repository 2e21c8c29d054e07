// The body of the quick pass (NarrowLanes in candidate_lanes.h), written once
// over a small policy V of 16-bit lanes that each kernel's file defines for
// its instruction set:
//
//   V::Vector, V::kWidth (lanes per vector, 8 or 16), V::kExactBelow (the
//   error below which its sums are exact), V::kHoldEvery (samples between
//   holds of the error sums, 0 for never), Load, Store, Splat, Max, Min,
//   Add, And, SubSaturated, AddSaturated, OneTapTaps, OneTapPrediction,
//   TwoTapTaps, TwoTapPrediction, Difference, AddSquares, Hold (where
//   kHoldEvery is not 0), StoreErrors and BeyondGroups. A policy may also
//   have AddSquarePairs (SquaresInPairs below), and then kHoldEvery 2.
//
// As in lane_kernel.h, each policy lives in an anonymous namespace, so that
// each instantiation is private to its file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "candidate_lanes.h"
#include "format/predictor_coefficients.h"

#if defined(__clang__)
#define PELORIN_NARROW_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define PELORIN_NARROW_UNROLL _Pragma("GCC unroll 16")
#else
#define PELORIN_NARROW_UNROLL
#endif

namespace pelorin::quality::narrow {

// Private to each file that includes this, like the policies: no code of
// one instruction set can stand in for another's.
namespace {

// The quantiser's constants of lane s of every predictor, as 16-bit words: a
// step of 2^(12 - shift), a filler at shift 12.
struct ShiftTable {
    alignas(32) std::int16_t lowest[kLanesPerPredictor];   // code -8, in steps
    alignas(32) std::int16_t highest[kLanesPerPredictor];  // code 7
    alignas(32) std::int16_t half[kLanesPerPredictor];     // half a step, rounded down
    alignas(32) std::int16_t mask[kLanesPerPredictor];     // minus the step
};
consteval ShiftTable MakeShiftTable() {
    ShiftTable table{};
    for (int lane = 0; lane < kLanesPerPredictor; ++lane) {
        const int shift = lane < kMaxShift ? lane : kMaxShift;
        const int step = 1 << (kMaxShift - shift);
        table.lowest[lane] = static_cast<std::int16_t>(-8 * step);
        table.highest[lane] = static_cast<std::int16_t>(7 * step);
        table.half[lane] = static_cast<std::int16_t>(step / 2);
        table.mask[lane] = static_cast<std::int16_t>(-step);
    }
    return table;
}
constexpr ShiftTable kShifts = MakeShiftTable();

}  // namespace

template <class V>
inline constexpr std::size_t kVectorsPerPredictor = static_cast<std::size_t>(kLanesPerPredictor / V::kWidth);

// The quantiser of one vector of shifts.
template <class V>
struct Quantiser {
    using Vector = typename V::Vector;
    Vector lowest;
    Vector highest;
    Vector half;
    Vector mask;

    void Load(std::size_t firstLane) {
        lowest = V::Load(kShifts.lowest + firstLane);
        highest = V::Load(kShifts.highest + firstLane);
        half = V::Load(kShifts.half + firstLane);
        mask = V::Load(kShifts.mask + firstLane);
    }

    // The step nearest the target, ties upward, among codes -8 to 7. The
    // clamp comes before the half step is added, so that a target saturated
    // to 16 bits clamps as the whole one would, and the sum cannot overflow.
    Vector Step(Vector target) const { return V::And(V::Add(V::Min(V::Max(target, lowest), highest), half), mask); }
};

// One vector of one predictor's lanes as the block goes on.
template <class V>
struct LaneState {
    using Vector = typename V::Vector;
    Vector last;
    Vector secondLast;
    Vector errorLow;
    Vector errorHigh;
    // Bits above the low 16 where a prediction left 16 bits, in the halves
    // of the prediction's multiply-add.
    Vector beyondLow;
    Vector beyondHigh;
    // An even sample's difference, waiting for the odd one's where the
    // squares are summed in pairs.
    Vector earlier;
};

// A policy that sums the squares of two samples' differences in one go
// (V::AddSquarePairs(earlier, later, low, high)): one multiply-add of each
// lane's two differences, where one sample alone would pair each with a
// zero. Its sums must be held after each pair, kHoldEvery 2.
template <class V>
concept SquaresInPairs = requires(typename V::Vector v) { V::AddSquarePairs(v, v, v, v); };

template <class V>
inline void RunNarrow(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t startHistory,
                      NarrowLanes& lanes) {
    using Vector = typename V::Vector;
    constexpr std::size_t kSub = kVectorsPerPredictor<V>;
    constexpr std::size_t kWidth = static_cast<std::size_t>(V::kWidth);
    const Vector zero = V::Splat(0);
    const Vector startLast = V::Splat(static_cast<std::int16_t>(HistoryLast(startHistory)));
    const Vector startSecondLast = V::Splat(static_cast<std::int16_t>(HistorySecondLast(startHistory)));
    Quantiser<V> quantisers[kSub];
    for (std::size_t j = 0; j < kSub; ++j) quantisers[j].Load(j * kWidth);
    const Vector oneTap = V::OneTapTaps(PredictorTaps[1]);
    Vector twoTaps[3];
    for (int i = 0; i < 3; ++i) twoTaps[i] = V::TwoTapTaps(PredictorTaps[i + 2]);
    LaneState<V> state[kPredictorCount][kSub];
    for (auto& predictor : state) {
        for (auto& lane : predictor) lane = {startLast, startSecondLast, zero, zero, zero, zero, zero};
    }

    // Sample n in every lane; square(lane, difference) sums its error.
    const auto sample = [&](int n, auto square) {
        const Vector input = V::Splat(static_cast<std::int16_t>(samples[n]));
        PELORIN_NARROW_UNROLL
        for (std::size_t j = 0; j < kSub; ++j) {
            PELORIN_NARROW_UNROLL
            for (int p = 0; p < kPredictorCount; ++p) {
                LaneState<V>& lane = state[p][j];
                // Predictor 0 predicts (0 + 32) >> 6 = 0, predictor 1 has
                // one tap, which never leaves 16 bits.
                const Vector prediction = p == 0   ? zero
                                          : p == 1 ? V::OneTapPrediction(lane.last, oneTap)
                                                   : V::TwoTapPrediction(lane.last, lane.secondLast, twoTaps[p - 2], lane.beyondLow, lane.beyondHigh);
                const Vector step = quantisers[j].Step(p == 0 ? input : V::SubSaturated(input, prediction));
                V::Store(lanes.steps[n] + p * kLanesPerPredictor + j * kWidth, step);
                const Vector output = p == 0 ? step : V::AddSaturated(step, prediction);
                lane.secondLast = lane.last;
                lane.last = output;
                square(lane, V::Difference(output, input));
            }
        }
    };
    const auto hold = [&](int n) {
        if constexpr (V::kHoldEvery != 0) {
            if (n % V::kHoldEvery == V::kHoldEvery - 1) {
                for (auto& predictor : state) {
                    for (auto& lane : predictor) {
                        V::Hold(lane.errorLow);
                        V::Hold(lane.errorHigh);
                    }
                }
            }
        }
    };

    if constexpr (SquaresInPairs<V>) {
        static_assert(V::kHoldEvery == 2 && PELORIN_BLOCK_SAMPLES % 2 == 0, "a pair's two squares, then a hold");
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; n += 2) {
            sample(n, [](LaneState<V>& lane, Vector difference) { lane.earlier = difference; });
            sample(n + 1, [](LaneState<V>& lane, Vector difference) {
                V::AddSquarePairs(lane.earlier, difference, lane.errorLow, lane.errorHigh);
            });
            hold(n + 1);
        }
    } else {
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            sample(n, [](LaneState<V>& lane, Vector difference) {
                V::AddSquares(difference, lane.errorLow, lane.errorHigh);
            });
            hold(n);
        }
    }

    lanes.overflowed = 0;
    for (int p = 0; p < kPredictorCount; ++p) {
        for (std::size_t j = 0; j < kSub; ++j) {
            const std::size_t first = static_cast<std::size_t>(p * kLanesPerPredictor) + j * kWidth;
            const LaneState<V>& lane = state[p][j];
            V::Store(lanes.last + first, lane.last);
            V::Store(lanes.secondLast + first, lane.secondLast);
            V::StoreErrors(lanes.squaredError + first, lane.errorLow, lane.errorHigh);
            lanes.overflowed |= V::BeyondGroups(lane.beyondLow, lane.beyondHigh) << first / kGroupLanes;
        }
    }
    lanes.exactBelow = V::kExactBelow;
}

}  // namespace pelorin::quality::narrow
