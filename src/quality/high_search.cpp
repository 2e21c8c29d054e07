#include "high_search.h"

#include <cstring>
#include <utility>

#include "format/predictor_coefficients.h"

namespace pelorin::quality {
namespace {

// How many predictors run first, to set the score the rest must beat. Each
// lane's recurrence is a chain of dependent steps, so running two predictors'
// lanes together costs little more than one's.
constexpr int kLeadingPredictors = 2;

// Segments after which the other lanes are judged against that score.
// Hopeless lanes mostly drop out within a few samples; judging costs a
// little, so the segments grow.
constexpr int kSegmentEnds[] = {2, 5, 9, 14, 20, 28};

// The finest shift at which the peak residual still fits within the codes,
// 7.5 steps: the greedy search nearly always finds its best at this shift or
// the next finer one. Counted rather than searched, so there is no branch to
// mispredict.
int FittingShift(std::int32_t peak) {
    int coarser = 0;
    for (int k = 0; k < kMaxShift; ++k) coarser += (15 << k) < 2 * peak;
    return kMaxShift - coarser;
}

// Is lane a the better choice? Bitwise, not logical, operators: the outcome
// is unpredictable, and a select costs less than a mispredicted branch.
bool Better(const CandidateLanes& lanes, int a, int b) {
    const double scoreA = LaneScore(lanes, a);
    const double scoreB = LaneScore(lanes, b);
    return (scoreA < scoreB) | ((scoreA == scoreB) & (lanes.tieRank[a] < lanes.tieRank[b]));
}

// The better of lane best and the lanes of the listed groups.
int BestOf(const CandidateLanes& lanes, const std::uint8_t* groups, int groupCount, int best) {
    for (int i = 0; i < groupCount; ++i) {
        for (int lane = groups[i] * kGroupLanes; lane < (groups[i] + 1) * kGroupLanes; ++lane) {
            best = Better(lanes, lane, best) ? lane : best;
        }
    }
    return best;
}

// The largest error e with weight * e <= score, or < score where strictly
// is set, as the scores are compared: in doubles, exact for whole numbers
// below 2^53. The quotient is a first guess, corrected by a step or two.
std::int64_t LargestError(double weight, double score, bool strictly) {
    if (!(score < static_cast<double>(kNoErrorLimit))) return kNoErrorLimit;
    auto within = [&](std::int64_t error) {
        const double scored = weight * static_cast<double>(error);
        return strictly ? scored < score : scored <= score;
    };
    std::int64_t error = static_cast<std::int64_t>(score / weight);
    while (within(error + 1)) ++error;
    while (error >= 0 && !within(error)) --error;
    return error;
}

}  // namespace

void SetBest(CandidateLanes& lanes, double score, double rank) {
    double weight = 0.0;
    std::int64_t tying = 0;
    std::int64_t beating = 0;
    for (int p = 0; p < kPredictorCount; ++p) {
        const int first = LaneOf(p, 0);
        if (lanes.weight[first] != weight) {  // predictors mostly share weights
            weight = lanes.weight[first];
            tying = LargestError(weight, score, false);
            beating = LargestError(weight, score, true);
        }
        for (int lane = first; lane < first + kLanesPerPredictor; ++lane) {
            lanes.errorLimit[lane] = lanes.tieRank[lane] < rank ? tying : beating;
        }
        for (int shift = kMaxShift + 1; shift < kLanesPerPredictor; ++shift) lanes.errorLimit[first + shift] = -1;
    }
}

namespace {

// The limits are left as they stand: the groups a first run keeps are not
// used, and the limits are set before any run whose kept groups are.
void StartBlock(CandidateLanes& lanes, const DecoderHistory& history) {
    lanes.startHistory = PackHistory(history.last, history.secondLast);
}

}  // namespace

void PrepareLanes(CandidateLanes& lanes, const double weights[5]) {
    for (int lane = 0; lane < kLanes; ++lane) {
        const int predictor = LanePredictor(lane);
        const bool filler = LaneShift(lane) > kMaxShift;
        // A filler runs as shift 12 and starts with an infinite error, so it
        // never contends and is never chosen.
        const int shift = filler ? kMaxShift : LaneShift(lane);
        const std::int32_t step = std::int32_t{1} << (kMaxShift - shift);
        lanes.taps[lane] = PackHistory(PredictorTaps[predictor].k0, PredictorTaps[predictor].k1);
        lanes.lowestTarget[lane] = -8 * step + step / 2;
        lanes.highestTarget[lane] = 7 * step + step / 2;
        lanes.halfStep[lane] = step / 2;
        lanes.stepMask[lane] = -step;
        lanes.weight[lane] = weights[predictor];
        lanes.tieRank[lane] = TieRank(predictor, shift);
        lanes.initialError[lane] = filler ? kFillerError : 0;
    }
    SetBest(lanes, kInfinity, 0.0);
}

void WidenBlock(const std::int16_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t out[PELORIN_BLOCK_SAMPLES]) {
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) out[n] = samples[n];
}

void LaneCodes(const CandidateLanes& lanes, int lane, std::int8_t codes[PELORIN_BLOCK_SAMPLES]) {
    const int stepShift = kMaxShift - LaneShift(lane);
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) codes[n] = static_cast<std::int8_t>(lanes.steps[n][lane] >> stepShift);
}

namespace {

void ExactChoice(const CandidateLanes& lanes, int lane, BlockChoice& choice) {
    choice.predictor = LanePredictor(lane);
    choice.shift = LaneShift(lane);
    LaneCodes(lanes, lane, choice.codes);
    choice.end = LaneHistory(lanes, lane);
    choice.score = LaneScore(lanes, lane);
}

// The groups worth running first, as a bit per group: each predictor's peak
// residual ranks the predictors and places their likely shifts. It only
// orders the search; the result does not depend on it.
unsigned LeadingGroups(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const DecoderHistory& history,
                       LaneKernel kernel, const CandidateLanes& lanes) {
    std::int32_t context[PELORIN_BLOCK_SAMPLES + 2];
    context[0] = history.secondLast;
    context[1] = history.last;
    std::memcpy(context + 2, samples, sizeof(std::int32_t) * PELORIN_BLOCK_SAMPLES);
    std::int32_t peak[kPredictorCount];
    kernel->peaks(context, peak);
    double weightedPeak[kPredictorCount];
    int order[kPredictorCount];
    for (int p = 0; p < kPredictorCount; ++p) {
        weightedPeak[p] = peak[p] * lanes.weight[LaneOf(p, 0)];
        order[p] = p;
    }
    for (int i = 1; i < kPredictorCount; ++i) {
        for (int j = i; j > 0 && weightedPeak[order[j]] < weightedPeak[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    }
    unsigned leading = 0;
    for (int i = 0; i < kLeadingPredictors; ++i) {
        const int p = order[i];
        const int fit = FittingShift(peak[p]);
        const int finer = fit < kMaxShift ? fit + 1 : fit;
        leading |= 1u << (LaneOf(p, fit) / kGroupLanes) | 1u << (LaneOf(p, finer) / kGroupLanes);
    }
    return leading;
}

// Runs the listed groups from the block's start, segment by segment, while
// they contend under the limits set; returns how many groups ran to the end.
int RunWhileContending(CandidateLanes& lanes, const std::int32_t samples[PELORIN_BLOCK_SAMPLES], LaneKernel kernel,
                       std::uint8_t* groups, int groupCount) {
    int start = 0;
    for (int end : kSegmentEnds) {
        if (groupCount == 0) break;
        groupCount = kernel->runLanes(lanes, samples, start, end, groups, groupCount);
        start = end;
    }
    return groupCount;
}

// A lane of the quick pass, read as the exact lanes are.
double NarrowScore(const CandidateLanes& lanes, int lane) {
    return lanes.weight[lane] * static_cast<double>(lanes.narrow.squaredError[lane]);
}

void NarrowChoice(const CandidateLanes& lanes, int lane, BlockChoice& choice) {
    choice.predictor = LanePredictor(lane);
    choice.shift = LaneShift(lane);
    const int stepShift = kMaxShift - choice.shift;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        choice.codes[n] = static_cast<std::int8_t>(lanes.narrow.steps[n][lane] >> stepShift);
    }
    choice.end = {lanes.narrow.last[lane], lanes.narrow.secondLast[lane]};
    choice.score = NarrowScore(lanes, lane);
}

// The choice from the kernel's quick pass, or false where the pass cannot
// vouch for it. The best of the lanes it trusts, in the order of the tie
// rule, is exact when its error is below the pass's exactBelow; every other
// trusted lane then truly loses, as its true error is no lower than its
// recorded one. The groups whose predictions left 16 bits are run again in
// the exact lanes, held to that best.
bool ChooseFromNarrowPass(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const DecoderHistory& history,
                          LaneKernel kernel, CandidateLanes& lanes, BlockChoice& choice) {
    kernel->runNarrow(samples, PackHistory(history.last, history.secondLast), lanes.narrow);
    const std::uint32_t overflowed = lanes.narrow.overflowed;
    int best = -1;
    double bestScore = kInfinity;
    for (int p = 0; p < kPredictorCount; ++p) {
        for (int shift = kMaxShift; shift >= 0; --shift) {
            const int lane = LaneOf(p, shift);
            const double score = NarrowScore(lanes, lane);
            const bool trusted = (overflowed >> (lane / kGroupLanes) & 1u) == 0;
            if (trusted && score < bestScore) {
                best = lane;
                bestScore = score;
            }
        }
    }
    if (best < 0 || lanes.narrow.squaredError[best] >= lanes.narrow.exactBelow) return false;
    if (overflowed == 0) {
        NarrowChoice(lanes, best, choice);
        return true;
    }

    std::uint8_t groups[kLaneGroups];
    int groupCount = 0;
    for (int g = 0; g < kLaneGroups; ++g) {
        if (overflowed >> g & 1u) groups[groupCount++] = static_cast<std::uint8_t>(g);
    }
    StartBlock(lanes, history);
    const double bestRank = lanes.tieRank[best];
    SetBest(lanes, bestScore, bestRank);
    groupCount = RunWhileContending(lanes, samples, kernel, groups, groupCount);
    int exactBest = -1;
    for (int i = 0; i < groupCount; ++i) {
        for (int lane = groups[i] * kGroupLanes; lane < (groups[i] + 1) * kGroupLanes; ++lane) {
            if (lanes.squaredError[lane] > lanes.errorLimit[lane]) continue;
            if (exactBest < 0 || Better(lanes, lane, exactBest)) exactBest = lane;
        }
    }
    if (exactBest < 0) {
        NarrowChoice(lanes, best, choice);
    } else {
        ExactChoice(lanes, exactBest, choice);
    }
    return true;
}

}  // namespace

void ChooseHigh(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const DecoderHistory& history, LaneKernel kernel,
                CandidateLanes& lanes, BlockChoice& choice) {
    if (kernel->runNarrow != nullptr && ChooseFromNarrowPass(samples, history, kernel, lanes, choice)) return;
    const unsigned leading = LeadingGroups(samples, history, kernel, lanes);
    std::uint8_t first[kLaneGroups];
    std::uint8_t rest[kLaneGroups];
    int firstCount = 0;
    int restCount = 0;
    for (int g = 0; g < kLaneGroups; ++g) {
        const int isLeading = static_cast<int>(leading >> g & 1u);
        first[firstCount] = static_cast<std::uint8_t>(g);
        rest[restCount] = static_cast<std::uint8_t>(g);
        firstCount += isLeading;
        restCount += 1 - isLeading;
    }

    StartBlock(lanes, history);
    // On a copy of the list: every leading group is judged below, whatever
    // the limits left from the block before say.
    std::uint8_t running[kLaneGroups];
    std::memcpy(running, first, sizeof running);
    kernel->runLanes(lanes, samples, 0, PELORIN_BLOCK_SAMPLES, running, firstCount);
    int best = BestOf(lanes, first, firstCount, first[0] * kGroupLanes);

    // The rest contend while they can still beat the best, or tie it and win
    // the tie. Errors only grow, so a lane that has lost stays lost.
    SetBest(lanes, LaneScore(lanes, best), lanes.tieRank[best]);
    restCount = RunWhileContending(lanes, samples, kernel, rest, restCount);
    best = BestOf(lanes, rest, restCount, best);
    ExactChoice(lanes, best, choice);
}

void RunAllCandidates(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const DecoderHistory& history, LaneKernel kernel,
                      CandidateLanes& lanes) {
    StartBlock(lanes, history);
    std::uint8_t groups[kLaneGroups];
    for (int g = 0; g < kLaneGroups; ++g) groups[g] = static_cast<std::uint8_t>(g);
    kernel->runLanes(lanes, samples, 0, PELORIN_BLOCK_SAMPLES, groups, kLaneGroups);
}

}  // namespace pelorin::quality

