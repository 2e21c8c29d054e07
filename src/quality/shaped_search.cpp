#include "shaped_search.h"

#include <cstring>
#include <utility>

#include "coded_block.h"
#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"
#include "high_search.h"
#include "max_search.h"
#include "max_streams.h"
#include "nearest_code.h"
#include "noise_shaping.h"
#include "quality_state.h"

namespace pelorin::quality {
namespace {

// The feedback moves a target by at most this much: where the codes clip, the
// errors they leave would otherwise feed back ever larger.
constexpr std::int64_t kFeedbackLimit = 4096;

// Paths MAX's shaped code search keeps through a block, each code tried
// either side of its target.
constexpr int kShapedPaths = 4;
static_assert(kShapedPaths <= kCodePaths, "a search's paths go out as CodePaths");

// A filter of no taps weighs nothing: the weighted error is the plain one,
// and the plain searches find the same codes at their own speed.
bool IsFlat(const ShapingFilter& filter) {
    std::int32_t any = 0;
    for (std::int32_t tap : filter.taps) any |= tap;
    return any == 0;
}

// The feedback's rounding to whole units and its limit.
inline std::int32_t Feedback(std::int64_t sum) {
    const std::int64_t rounded = (sum + (std::int64_t{1} << (kShapingTapBits - 1))) >> kShapingTapBits;
    return static_cast<std::int32_t>(rounded > kFeedbackLimit ? kFeedbackLimit
                                                              : (rounded < -kFeedbackLimit ? -kFeedbackLimit : rounded));
}

// The errors a block leaves, the latest first: its input less what the
// decoder rebuilds from its codes.
ShapingErrors BlockErrors(const std::int32_t input[PELORIN_BLOCK_SAMPLES], const DecoderHistory& from, int predictor,
                          int shift, const std::int8_t codes[PELORIN_BLOCK_SAMPLES]) {
    static_assert(kShapingOrder <= PELORIN_BLOCK_SAMPLES, "a block's errors are the filter's whole memory");
    const PredictionTaps& taps = PredictorTaps[predictor];
    std::int32_t last = from.last;
    std::int32_t secondLast = from.secondLast;
    ShapingErrors errors;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int32_t output = ReconstructSample(taps, CodeStep(codes[n], shift), last, secondLast);
        if (n >= PELORIN_BLOCK_SAMPLES - kShapingOrder) errors.recent[PELORIN_BLOCK_SAMPLES - 1 - n] = input[n] - output;
        secondLast = last;
        last = output;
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
        const std::int32_t target = input[n] + Feedback(sum);
        const std::int32_t prediction = Prediction(taps, run.last, run.secondLast);
        const std::int32_t step = NearestStep(target - prediction, shift);
        const std::int32_t output = Clamp16(step + prediction);
        run.errors[kShapingOrder + n] = input[n] - output;
        lastError = input[n] - output;
        run.secondLast = run.last;
        run.last = output;
        run.codes[n] = static_cast<std::int8_t>(step >> (kMaxShift - shift));
    }
}

// The filter as the code search applies it, its taps as doubles. Taps (below
// 2^20) and errors (below 2^17) are whole numbers whose products and sums of
// sixteen stay far below 2^53, so every sum of them is exact, in any order.
struct SearchFilter {
    double taps[kShapingOrder];
};

// What a path's errors so far add to the weighted error of each of its next
// samples (ahead[0] the next), in 4096ths: an error adds taps[m] times itself
// to the sample m + 1 after it. A path that takes one more sample shifts its
// parent's by one and adds its own error's, so no path reads a history of
// errors.
struct Ahead {
    double sums[kShapingOrder];
};

// The sums the stream's own errors leave for the block's first samples.
Ahead AheadOf(const SearchFilter& filter, const ShapingErrors& errors) {
    Ahead ahead;
    for (int m = 0; m < kShapingOrder; ++m) {
        double sum = 0.0;
        for (int j = 1; m + j <= kShapingOrder; ++j) sum += filter.taps[m + j - 1] * errors.recent[j - 1];
        ahead.sums[m] = sum;
    }
    return ahead;
}

// A path of the code search: its state only; its codes are found at the end
// by following each sample's parents back.
struct SearchPath {
    std::int32_t last;
    std::int32_t secondLast;
    std::int64_t cost;  // its squared weighted error
    Ahead ahead;
};

// A child's cost shifted to leave room for its index below it: a block's
// costs stay below 28 (2^17)^2 < 2^39, so keys stay below 2^42.
constexpr int kKeyBits = 3;
constexpr std::int64_t kKeyScale = std::int64_t{1} << kKeyBits;
constexpr std::int64_t kNoChild = std::int64_t{1} << 62;
static_assert(kShapedPaths == 4 && 2 * kShapedPaths == kKeyScale, "the network picks four of eight children");

// A child of a path: its parent, its code and what it would cost.
struct Step {
    std::int64_t cost;
    int parent;
    int code;
    std::int32_t output;
};

// The one shaped code search of a block from a stream: its paths after the
// block's samples so far.
class ShapedSearch {
public:
    ShapedSearch(const std::int32_t input[PELORIN_BLOCK_SAMPLES], const SearchFilter& filter, const DecoderHistory& from,
                 const Ahead& ahead, const CodeSearchRequest& request)
        : input_(input), filter_(filter), taps_(PredictorTaps[request.predictor]), shift_(request.shift),
          bound_(request.bound) {
        paths_[0] = {from.last, from.secondLast, 0, ahead};
    }

    // The kShapedPaths cheapest ways through sample n, each path's code tried
    // on both sides of its target; false once none could end below the
    // bound's limit. Ties keep the earlier parent and the lower code, so the
    // choice is fixed.
    bool Advance(int n) {
        // Each child as one key, its cost above its index (2 parent + the
        // upper code or not), so that the least keys are the cheapest
        // children, ties to the earlier parent and the lower code; missing
        // children (the block's first samples) as keys above any.
        std::int64_t keys[2 * kShapedPaths];
        std::int32_t outputs[2 * kShapedPaths];
        int lowers[kShapedPaths];
        const int stepShift = kMaxShift - shift_;
        for (int p = 0; p < kShapedPaths; ++p) {
            if (p >= count_) {
                keys[2 * p] = keys[2 * p + 1] = kNoChild;
                continue;
            }
            const SearchPath& path = paths_[p];
            const std::int32_t target = input_[n] + Feedback(static_cast<std::int64_t>(path.ahead.sums[0]));
            const std::int32_t prediction = Prediction(taps_, path.last, path.secondLast);
            const std::int32_t floored = (target - prediction) >> stepShift;
            const int lower = floored < -8 ? -8 : (floored > 6 ? 6 : floored);
            lowers[p] = lower;
            for (int upper = 0; upper < 2; ++upper) {
                const std::int32_t output = Clamp16(CodeStep(lower + upper, shift_) + prediction);
                const std::int64_t weighted = target - output;
                outputs[2 * p + upper] = output;
                keys[2 * p + upper] = (path.cost + weighted * weighted) * kKeyScale + (2 * p + upper);
            }
        }
        // The four least keys, in order, by a network of comparisons
        // without branches on the costs, which noise makes unpredictable:
        // each half sorted, the two halves' least four picked crosswise,
        // and those sorted.
        auto order = [&](int i, int j) {
            const std::int64_t low = keys[i] < keys[j] ? keys[i] : keys[j];
            const std::int64_t high = keys[i] < keys[j] ? keys[j] : keys[i];
            keys[i] = low;
            keys[j] = high;
        };
        for (int half = 0; half < 8; half += 4) {
            order(half, half + 1);
            order(half + 2, half + 3);
            order(half, half + 2);
            order(half + 1, half + 3);
            order(half + 1, half + 2);
        }
        for (int i = 0; i < 4; ++i) keys[i] = keys[i] < keys[7 - i] ? keys[i] : keys[7 - i];
        order(0, 2);
        order(1, 3);
        order(0, 1);
        order(2, 3);
        const int kept = 2 * count_ < kShapedPaths ? 2 * count_ : kShapedPaths;
        Step best[kShapedPaths];
        for (int k = 0; k < kept; ++k) {
            const int index = static_cast<int>(keys[k] & (kKeyScale - 1));
            best[k] = {keys[k] >> kKeyBits, index >> 1, lowers[index >> 1] + (index & 1), outputs[index]};
        }
        if (!(bound_.base + bound_.weight * static_cast<double>(best[0].cost) < bound_.limit)) return false;
        SearchPath* next = paths_ == buffers_[0] ? buffers_[1] : buffers_[0];
        for (int k = 0; k < kept; ++k) {
            const Step& step = best[k];
            const SearchPath& parent = paths_[step.parent];
            SearchPath& child = next[k];
            // The block's last children need no sums: the next block's
            // start from the errors their streams end with.
            if (n + 1 < PELORIN_BLOCK_SAMPLES) {
                const double error = input_[n] - step.output;
                for (int m = 0; m + 1 < kShapingOrder; ++m) {
                    child.ahead.sums[m] = parent.ahead.sums[m + 1] + filter_.taps[m] * error;
                }
                child.ahead.sums[kShapingOrder - 1] = filter_.taps[kShapingOrder - 1] * error;
            }
            child.secondLast = parent.last;
            child.last = step.output;
            child.cost = step.cost;
            parents_[n][k] = static_cast<std::int8_t>(step.parent);
            codes_[n][k] = static_cast<std::int8_t>(step.code);
        }
        paths_ = next;
        count_ = kept;
        return true;
    }

    void Finish(CodePaths& out) const {
        out.count = count_;
        int at[kShapedPaths];
        for (int j = 0; j < count_; ++j) {
            out.last[j] = paths_[j].last;
            out.secondLast[j] = paths_[j].secondLast;
            out.squaredError[j] = static_cast<double>(paths_[j].cost);
            at[j] = j;
        }
        // Every path followed back at once: each step back is a load that
        // waits for the one before, so one path at a time would wait 28
        // times in turn.
        for (int n = PELORIN_BLOCK_SAMPLES - 1; n >= 0; --n) {
            for (int j = 0; j < count_; ++j) {
                out.codes[j][n] = codes_[n][at[j]];
                at[j] = parents_[n][at[j]];
            }
        }
    }

private:
    const std::int32_t* input_;
    const SearchFilter& filter_;
    const PredictionTaps& taps_;
    int shift_;
    CostBound bound_;
    SearchPath buffers_[2][kShapedPaths];
    SearchPath* paths_ = buffers_[0];
    int count_ = 1;
    std::int8_t parents_[PELORIN_BLOCK_SAMPLES][kShapedPaths];
    std::int8_t codes_[PELORIN_BLOCK_SAMPLES][kShapedPaths];
};

// Admits the paths of one shaped search from a stream. The candidates'
// greedy blocks are not offered: their plain error says nothing of their
// weighted one.
void OfferPaths(const MaxStream& stream, int parent, const Candidate& candidate, const CodePaths& paths,
                double weight, Survivors& survivors) {
    for (int j = 0; j < paths.count; ++j) {
        const double pathCost = weight * paths.squaredError[j];
        Child* child = Admit(survivors, {paths.last[j], paths.secondLast[j]}, stream.cost + pathCost);
        if (child == nullptr) continue;
        child->parent = parent;
        child->block.predictor = candidate.predictor;
        child->block.shift = candidate.shift;
        child->block.cost = pathCost;
        std::memcpy(child->block.codes, paths.codes[j], PELORIN_BLOCK_SAMPLES);
    }
}

// The last block's lane of a live stream, or -1 when it has none held.
int LastLane(const MaxLookahead& search, const MaxStream& stream) {
    const PendingBlock& last = stream.pending[(search.oldest + search.held + kMaxDelay - 1) % kMaxDelay];
    return search.held > 0 ? LaneOf(last.predictor, last.shift) : -1;
}

// A flat block's children, as the plain search finds them: the best stream
// first, whose children set the bar the others are held to (a child costs at
// least its parent, and the streams come cheapest first), the others' code
// searches run together.
void OfferFlatBlock(MaxLookahead& search, const double weights[5], const std::int32_t input[PELORIN_BLOCK_SAMPLES],
                    LaneKernel kernel, CandidateLanes& lanes, Survivors& survivors) {
    const MaxStream* streams = LiveStreams(search);
    ShapedScratch& scratch = search.shaped;
    CodeSearchStart starts[kMaxStreams * kCandidatesPerStream];
    CodePaths* out[kMaxStreams * kCandidatesPerStream];
    FindCandidates(streams[0].history, LastLane(search, streams[0]), input, kernel, lanes, scratch.found[0]);
    int searches = AddSearches(streams[0], scratch.found[0], weights, kInfinity, scratch.paths[0], starts, out);
    kernel->searchCodeBatch(input, starts, searches, out);
    OfferChildren(streams[0], 0, scratch.found[0], scratch.paths[0], weights, survivors);
    const double bar = AdmissionBar(survivors);
    int searched = 1;
    searches = 0;
    for (; searched < search.streamCount && streams[searched].cost < bar; ++searched) {
        StreamCandidates& found = scratch.found[searched];
        FindCandidates(streams[searched].history, LastLane(search, streams[searched]), input, kernel, lanes, found);
        searches += AddSearches(streams[searched], found, weights, bar, scratch.paths[searched], starts + searches,
                                out + searches);
    }
    kernel->searchCodeBatch(input, starts, searches, out);
    for (int k = 1; k < searched; ++k) {
        if (survivors.count == kMaxStreams && !(streams[k].cost < survivors.best[kMaxStreams - 1].cost)) break;
        OfferChildren(streams[k], k, scratch.found[k], scratch.paths[k], weights, survivors);
    }
}

void RunSearch(ShapedSearch& search, CodePaths& paths) {
    bool alive = true;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES && alive; ++n) alive = search.Advance(n);
    if (alive) {
        search.Finish(paths);
    } else {
        paths.count = 0;
    }
}

// A shaped block's children: each stream's candidates searched in turn, each
// search held to the bar the children offered before it set, which only
// falls, so that a search that gives up could have offered no child; and
// once a stream cannot beat the bar, no later one can.
void OfferShapedBlock(MaxLookahead& search, const ShapingFilter& filter, const double weights[5],
                      const std::int32_t input[PELORIN_BLOCK_SAMPLES], LaneKernel kernel, CandidateLanes& lanes,
                      Survivors& survivors) {
    const MaxStream* streams = LiveStreams(search);
    ShapedScratch& scratch = search.shaped;
    SearchFilter turned;
    for (int k = 0; k < kShapingOrder; ++k) turned.taps[k] = filter.taps[k];
    for (int k = 0; k < search.streamCount && streams[k].cost < AdmissionBar(survivors); ++k) {
        const MaxStream& stream = streams[k];
        StreamCandidates& found = scratch.found[k];
        FindCandidates(stream.history, LastLane(search, stream), input, kernel, lanes, found);
        const Ahead ahead = AheadOf(turned, scratch.errors[k]);
        auto request = [&](int b) {
            const Candidate& candidate = found.candidates[b];
            return CodeSearchRequest{candidate.predictor, candidate.shift,
                                     {stream.cost, weights[candidate.predictor], AdmissionBar(survivors)}};
        };
        auto offer = [&](int b) {
            const Candidate& candidate = found.candidates[b];
            OfferPaths(stream, k, candidate, scratch.paths[k][b], weights[candidate.predictor], survivors);
        };
        // The best candidate first; the best stream's others, held to the
        // bar its paths set, two at a time, so that their chains of
        // dependent steps overlap. The other streams' second and third
        // candidates gained nothing the ear model heard (+0.148 and +0.146
        // on eight excerpts), for a fifth of the time.
        {
            ShapedSearch best(input, turned, stream.history, ahead, request(0));
            RunSearch(best, scratch.paths[k][0]);
        }
        offer(0);
        const int searched = k == 0 ? found.count : 1;
        if (searched == 2) {
            ShapedSearch second(input, turned, stream.history, ahead, request(1));
            RunSearch(second, scratch.paths[k][1]);
        } else if (searched == 3) {
            ShapedSearch second(input, turned, stream.history, ahead, request(1));
            ShapedSearch third(input, turned, stream.history, ahead, request(2));
            CodePaths* out[2] = {&scratch.paths[k][1], &scratch.paths[k][2]};
            RunSearchPair(second, third, out);
        }
        for (int b = 1; b < searched; ++b) offer(b);
    }
}

// DecideOldest, with the errors of the streams it keeps kept alongside.
std::size_t DecideShapedOldest(MaxLookahead& search, std::uint8_t* frame) {
    const MaxStream* streams = LiveStreams(search);
    ShapingErrors* errors = search.shaped.errors;
    int kept = 1;
    for (int k = 1; k < search.streamCount; ++k) {
        if (!SameBlock(streams[k].pending[search.oldest], streams[0].pending[search.oldest])) continue;
        errors[kept++] = errors[k];
    }
    return DecideOldest(search, frame);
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
        std::uint8_t* frame = frames + block * PELORIN_FRAME_BYTES;
        if (IsFlat(state.shaping.filter)) {
            PackCodes(plain.predictor, plain.shift, plain.codes, kinds[block], frame);
            state.shaping.errors = BlockErrors(input, state.history, plain.predictor, plain.shift, plain.codes);
            state.history = plain.end;
            continue;
        }
        // The plain choice's pair: a coarser step where the feedback's wider
        // targets clip the codes gained nothing the ear model heard, for a
        // tenth of the time.
        GreedyRun best = StartRun(state.history, state.shaping.errors);
        GreedyTrial(input, state.shaping.filter, plain.predictor, plain.shift, best);
        PackCodes(plain.predictor, plain.shift, best.codes, kinds[block], frame);
        state.history = {best.last, best.secondLast};
        for (int k = 0; k < kShapingOrder; ++k) {
            state.shaping.errors.recent[k] = best.errors[kShapingOrder + PELORIN_BLOCK_SAMPLES - 1 - k];
        }
    }
}

std::size_t WriteShapedMax(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                           std::uint8_t* frames, LaneKernel kernel) {
    MaxLookahead& search = state.max;
    const double* weights = state.reference.predictorWeights;
    CandidateLanes& lanes = LanesOf(state);
    PrepareLanes(lanes, weights);
    std::size_t written = 0;
    for (std::size_t block = 0; block < blockCount; ++block) {
        const std::int16_t* blockSamples = samples + block * PELORIN_BLOCK_SAMPLES;
        ObserveBlock(state.shaping, blockSamples);
        std::int32_t input[PELORIN_BLOCK_SAMPLES];
        WidenBlock(blockSamples, input);
        // With nothing held the search has one stream, the stream as decided.
        if (search.held == 0) search.shaped.errors[0] = state.shaping.errors;
        Survivors survivors;
        if (IsFlat(state.shaping.filter)) {
            OfferFlatBlock(search, weights, input, kernel, lanes, survivors);
        } else {
            OfferShapedBlock(search, state.shaping.filter, weights, input, kernel, lanes, survivors);
        }
        const MaxStream* parents = LiveStreams(search);
        ShapingErrors ends[kMaxStreams];
        for (int k = 0; k < survivors.count; ++k) {
            const Child& child = survivors.best[k];
            ends[k] = BlockErrors(input, parents[child.parent].history, child.block.predictor, child.block.shift,
                                  child.block.codes);
        }
        const int slot = (search.oldest + search.held) % kMaxDelay;
        ReplaceStreams(search, survivors, slot);
        std::memcpy(search.shaped.errors, ends, sizeof ends[0] * static_cast<std::size_t>(survivors.count));
        search.kinds[slot] = kinds[block];
        if (++search.held == search.depth) {
            written += DecideShapedOldest(search, frames + written * PELORIN_FRAME_BYTES);
        }
        if (search.held == 0) state.shaping.errors = search.shaped.errors[0];
    }
    return written;
}

void SettleShapedMax(QualityState& state) {
    if (state.shaping.on && state.max.held > 0) state.shaping.errors = state.max.shaped.errors[0];
}

}  // namespace pelorin::quality
