#include "shaped_search.h"

#include <cstring>
#include <utility>

#include "coded_block.h"
#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"
#include "high_search.h"
#include "max_search.h"
#include "nearest_code.h"
#include "noise_shaping.h"
#include "quality_state.h"

namespace pelorin::quality {
namespace {

// The feedback moves a target by at most this much: where the codes clip, the
// errors they leave would otherwise feed back ever larger.
constexpr std::int64_t kFeedbackLimit = 4096;

// Paths MAX's code search keeps through a block, each code tried either side
// of its target.
constexpr int kShapedPaths = 6;

// A trial's errors sit in a ring that every trial of a block writes at the
// same place, sample n at n mod 16: no trial moves its history along.
constexpr int kRingMask = kShapingOrder - 1;
static_assert((kShapingOrder & kRingMask) == 0, "the ring's index wraps by a mask");

// The block's taps turned to each ring position: the feedback at sample n is
// the sum over j of taps[n mod 16][j] times ring[j]. Taps and errors are whole
// numbers whose products and sums stay far below 2^53, so the sums in doubles
// are exact in any order.
struct RingTaps {
    double taps[kShapingOrder][kShapingOrder];
};

void TurnTaps(const ShapingFilter& filter, RingTaps& turned) {
    for (int position = 0; position < kShapingOrder; ++position) {
        for (int k = 0; k < kShapingOrder; ++k) {
            turned.taps[position][(position - 1 - k) & kRingMask] = filter.taps[k];
        }
    }
}

// One way of coding a block so far: where its decoder stands, the errors it
// left (in the ring), and its squared weighted error.
struct ShapedTrial {
    std::int32_t last;
    std::int32_t secondLast;
    std::int64_t cost;
    double ring[kShapingOrder];
    std::int8_t codes[PELORIN_BLOCK_SAMPLES];
};

// The input plus the weighting filter's feedback: where the decoded sample
// should land for the weighted error to vanish.
inline std::int32_t ShapedTarget(const double taps[kShapingOrder], const double ring[kShapingOrder],
                                 std::int32_t input) {
    double partial[4] = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < kShapingOrder; j += 4) {
        for (int lane = 0; lane < 4; ++lane) partial[lane] += taps[j + lane] * ring[j + lane];
    }
    const auto sum = static_cast<std::int64_t>((partial[0] + partial[1]) + (partial[2] + partial[3]));
    const std::int64_t rounded = (sum + (std::int64_t{1} << (kShapingTapBits - 1))) >> kShapingTapBits;
    const std::int64_t feedback =
        rounded > kFeedbackLimit ? kFeedbackLimit : (rounded < -kFeedbackLimit ? -kFeedbackLimit : rounded);
    return input + static_cast<std::int32_t>(feedback);
}

// A trial from the stream's history and errors (the latest first), ring
// position 0 next.
ShapedTrial StartTrial(const DecoderHistory& history, const ShapingErrors& errors) {
    ShapedTrial trial;
    trial.last = history.last;
    trial.secondLast = history.secondLast;
    trial.cost = 0;
    for (int k = 0; k < kShapingOrder; ++k) trial.ring[(-1 - k) & kRingMask] = errors.recent[k];
    return trial;
}

// The errors a trial leaves after the whole block, the latest first.
ShapingErrors EndErrors(const ShapedTrial& trial) {
    ShapingErrors errors;
    for (int k = 0; k < kShapingOrder; ++k) {
        errors.recent[k] = static_cast<std::int32_t>(trial.ring[(PELORIN_BLOCK_SAMPLES - 1 - k) & kRingMask]);
    }
    return errors;
}

// HIGH's trial: one path, its errors in order after the stream's, so the
// filter reads them in place.
struct GreedyRun {
    std::int32_t last;
    std::int32_t secondLast;
    std::int32_t errors[kShapingOrder + PELORIN_BLOCK_SAMPLES];  // the stream's, then the block's
    std::int8_t codes[PELORIN_BLOCK_SAMPLES];
};

GreedyRun StartRun(const DecoderHistory& history, const ShapingErrors& errors) {
    GreedyRun run;
    run.last = history.last;
    run.secondLast = history.secondLast;
    for (int k = 0; k < kShapingOrder; ++k) run.errors[kShapingOrder - 1 - k] = errors.recent[k];
    return run;
}

// The feedback of the errors before the last: taps 2 to 16 times before[-2]
// to before[-16], written out so that the products need no loop.
template <int... k>
inline std::int64_t EarlierFeedback(const std::int32_t taps[kShapingOrder], const std::int32_t* before,
                                    std::integer_sequence<int, k...>) {
    return (... + (std::int64_t{taps[k + 1]} * before[-2 - k]));
}

// Each code as near its shaped target as the pair allows. The feedback of all errors
// but the last is summed while the last is still being found: only one
// product stands between one sample and the next.
void GreedyTrial(const std::int32_t input[PELORIN_BLOCK_SAMPLES], const ShapingFilter& filter, int predictor, int shift,
                 GreedyRun& run) {
    const PredictionTaps& taps = PredictorTaps[predictor];
    std::int64_t lastError = run.errors[kShapingOrder - 1];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int32_t* before = run.errors + kShapingOrder + n;  // before[-1] is the last error
        const std::int64_t earlier =
            EarlierFeedback(filter.taps, before, std::make_integer_sequence<int, kShapingOrder - 1>{});
        const std::int64_t sum = earlier + std::int64_t{filter.taps[0]} * lastError;
        const std::int64_t rounded = (sum + (std::int64_t{1} << (kShapingTapBits - 1))) >> kShapingTapBits;
        const std::int64_t feedback =
            rounded > kFeedbackLimit ? kFeedbackLimit : (rounded < -kFeedbackLimit ? -kFeedbackLimit : rounded);
        const std::int32_t target = input[n] + static_cast<std::int32_t>(feedback);
        const std::int32_t residual = target - Prediction(taps, run.last, run.secondLast);
        const int code = NearestCode(residual, shift);
        const std::int32_t output = ReconstructSample(taps, CodeStep(code, shift), run.last, run.secondLast);
        run.errors[kShapingOrder + n] = input[n] - output;
        lastError = input[n] - output;
        run.secondLast = run.last;
        run.last = output;
        run.codes[n] = static_cast<std::int8_t>(code);
    }
}

// A child of a path: its parent, its code and what it would cost.
struct Step {
    std::int64_t cost;
    int parent;
    int code;
    std::int32_t target;
    std::int32_t output;
};

// A path of the code search: its state only; its codes are found at the end
// by following each sample's parents back.
struct SearchPath {
    std::int32_t last;
    std::int32_t secondLast;
    std::int64_t cost;
    double ring[kShapingOrder];
};

// The kShapedPaths cheapest ways through the block, each sample's codes
// tried on both sides of the target; the cheapest is left in trial, which
// starts the search. Ties keep the earlier parent and the lower code, so
// the choice is fixed.
void SearchTrial(const std::int32_t input[PELORIN_BLOCK_SAMPLES], const RingTaps& turned, int predictor, int shift,
                 ShapedTrial& trial) {
    const PredictionTaps& taps = PredictorTaps[predictor];
    const int stepShift = kMaxShift - shift;
    SearchPath buffers[2][kShapedPaths];
    std::int8_t parents[PELORIN_BLOCK_SAMPLES][kShapedPaths];
    std::int8_t codes[PELORIN_BLOCK_SAMPLES][kShapedPaths];
    SearchPath* paths = buffers[0];
    SearchPath* next = buffers[1];
    paths[0].last = trial.last;
    paths[0].secondLast = trial.secondLast;
    paths[0].cost = 0;
    std::memcpy(paths[0].ring, trial.ring, sizeof trial.ring);
    int count = 1;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        Step best[kShapedPaths];
        int kept = 0;
        for (int p = 0; p < count; ++p) {
            const SearchPath& path = paths[p];
            const std::int32_t target = ShapedTarget(turned.taps[n & kRingMask], path.ring, input[n]);
            const std::int32_t prediction = Prediction(taps, path.last, path.secondLast);
            const std::int32_t floored = (target - prediction) >> stepShift;
            const int lower = floored < -8 ? -8 : (floored > 6 ? 6 : floored);
            for (int code = lower; code <= lower + 1; ++code) {
                const std::int32_t output = ReconstructSample(taps, CodeStep(code, shift), path.last, path.secondLast);
                const std::int64_t weighted = target - output;
                const std::int64_t cost = path.cost + weighted * weighted;
                if (kept == kShapedPaths && !(cost < best[kShapedPaths - 1].cost)) continue;
                int at = kept < kShapedPaths ? kept++ : kShapedPaths - 1;
                for (; at > 0 && best[at - 1].cost > cost; --at) best[at] = best[at - 1];
                best[at] = {cost, p, code, target, output};
            }
        }
        for (int k = 0; k < kept; ++k) {
            const Step& step = best[k];
            SearchPath& child = next[k];
            const SearchPath& parent = paths[step.parent];
            std::memcpy(child.ring, parent.ring, sizeof child.ring);
            child.ring[n & kRingMask] = input[n] - step.output;
            child.secondLast = parent.last;
            child.last = step.output;
            const std::int64_t weighted = step.target - step.output;
            child.cost = parent.cost + weighted * weighted;
            parents[n][k] = static_cast<std::int8_t>(step.parent);
            codes[n][k] = static_cast<std::int8_t>(step.code);
        }
        SearchPath* done = paths;
        paths = next;
        next = done;
        count = kept;
    }
    trial.last = paths[0].last;
    trial.secondLast = paths[0].secondLast;
    trial.cost = paths[0].cost;
    std::memcpy(trial.ring, paths[0].ring, sizeof trial.ring);
    for (int n = PELORIN_BLOCK_SAMPLES - 1, at = 0; n >= 0; --n) {
        trial.codes[n] = codes[n][at];
        at = parents[n][at];
    }
}

// The decided block: its frame, and where the stream stands after it.
void Decide(QualityState& state, int predictor, int shift, const ShapedTrial& trial, BlockKind kind,
            std::uint8_t* frame, DecoderHistory& history) {
    if (frame != nullptr) PackCodes(predictor, shift, trial.codes, kind, frame);
    history = {trial.last, trial.secondLast};
    state.shaping.errors = EndErrors(trial);
}

// The weighted score of a trial, as the plain searches weigh their errors.
double Score(const QualityState& state, int predictor, const ShapedTrial& trial) {
    return state.reference.predictorWeights[predictor] * static_cast<double>(trial.cost);
}

}  // namespace

void EncodeShapedHigh(QualityState& state, const std::int16_t* samples, std::size_t blockCount, std::uint8_t* frames,
                      BlockKinds kinds, LaneKernel kernel) {
    CandidateLanes& lanes = LanesOf(state);
    PrepareLanes(lanes, state.reference.predictorWeights);
    for (std::size_t block = 0; block < blockCount; ++block) {
        const std::int16_t* blockSamples = samples + block * PELORIN_BLOCK_SAMPLES;
        ObserveBlock(state.shaping, blockSamples);
        std::int32_t input[PELORIN_BLOCK_SAMPLES];
        WidenBlock(blockSamples, input);
        BlockChoice plain;
        ChooseHigh(input, state.history, kernel, lanes, plain);
        // The plain choice's pair: a coarser step where the feedback's wider
        // targets clip the codes gained nothing the ear model heard, for a
        // tenth of the time.
        GreedyRun best = StartRun(state.history, state.shaping.errors);
        GreedyTrial(input, state.shaping.filter, plain.predictor, plain.shift, best);
        PackCodes(plain.predictor, plain.shift, best.codes, kinds[block], frames + block * PELORIN_FRAME_BYTES);
        state.history = {best.last, best.secondLast};
        for (int k = 0; k < kShapingOrder; ++k) {
            state.shaping.errors.recent[k] = best.errors[kShapingOrder + PELORIN_BLOCK_SAMPLES - 1 - k];
        }
    }
}

std::size_t WriteShapedMax(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                           std::uint8_t* frames, LaneKernel kernel) {
    MaxLookahead& search = state.max;
    // The search's one stream is the first live one, where a flush and a
    // segment's start look for it.
    MaxStream& stream = search.generations[search.current][0];
    CandidateLanes& lanes = LanesOf(state);
    PrepareLanes(lanes, state.reference.predictorWeights);
    std::size_t written = 0;
    for (std::size_t block = 0; block < blockCount; ++block) {
        const std::int16_t* blockSamples = samples + block * PELORIN_BLOCK_SAMPLES;
        ObserveBlock(state.shaping, blockSamples);
        std::int32_t input[PELORIN_BLOCK_SAMPLES];
        WidenBlock(blockSamples, input);
        StreamCandidates& found = search.scratch.found[0];
        FindCandidates(stream.history, state.shaping.lastLane, input, kernel, lanes, found);
        RingTaps turned;
        TurnTaps(state.shaping.filter, turned);
        // The codes of each pair the plain lanes found worth searching, each
        // with the feedback; a coarser step for the feedback's wider targets
        // gained nothing the ear model heard, for a third more time.
        ShapedTrial best;
        const Candidate* chosen = nullptr;
        double bestScore = kInfinity;
        for (int c = 0; c < found.count; ++c) {
            const Candidate& candidate = found.candidates[c];
            ShapedTrial trial = StartTrial(stream.history, state.shaping.errors);
            SearchTrial(input, turned, candidate.predictor, candidate.shift, trial);
            const double score = Score(state, candidate.predictor, trial);
            if (score < bestScore) {
                bestScore = score;
                chosen = &candidate;
                best = trial;
            }
        }
        const bool dropped = search.dropping > 0;
        std::uint8_t* frame = dropped ? nullptr : frames + written * PELORIN_FRAME_BYTES;
        Decide(state, chosen->predictor, chosen->shift, best, kinds[block], frame, stream.history);
        state.shaping.lastLane = LaneOf(chosen->predictor, chosen->shift);
        if (dropped) {
            --search.dropping;
        } else {
            search.writtenCost += bestScore;
            ++written;
        }
    }
    return written;
}

}  // namespace pelorin::quality
