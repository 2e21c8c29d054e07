// The kernels in plain C++, one lane and one path at a time, through the
// decoder's own reconstruction: the definition the vector kernels follow, and
// the path for processors without them.
#include <cstdint>

#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"
#include "kernels.h"
#include "nearest_code.h"

namespace pelorin::quality {
namespace {

int LaneShift(int lane) {
    const int shift = lane % kLanesPerPredictor;
    return shift <= kMaxShift ? shift : kMaxShift;  // a filler runs as shift 12
}

// One lane over samples [first, end): the greedy quantiser against the
// decoder's own reconstruction, scoring the decoded 16-bit samples.
void RunLane(CandidateLanes& lanes, const std::int32_t* samples, int first, int end, int lane) {
    const PredictionTaps& taps = PredictorTaps[lane / kLanesPerPredictor];
    const int shift = LaneShift(lane);
    const std::int32_t history = first == 0 ? lanes.startHistory : lanes.history[lane];
    std::int32_t last = HistoryLast(history);
    std::int32_t secondLast = HistorySecondLast(history);
    std::int64_t error = first == 0 ? lanes.initialError[lane] : lanes.squaredError[lane];
    for (int n = first; n < end; ++n) {
        const std::int32_t input = samples[n];
        const std::int32_t step = CodeStep(NearestCode(input - Prediction(taps, last, secondLast), shift), shift);
        const std::int32_t output = ReconstructSample(taps, step, last, secondLast);
        lanes.steps[n][lane] = step;
        const std::int64_t difference = output - input;
        error += difference * difference;
        secondLast = last;
        last = output;
    }
    lanes.history[lane] = PackHistory(last, secondLast);
    lanes.squaredError[lane] = error;
}

int RunLanes(CandidateLanes& lanes, const std::int32_t samples[PELORIN_BLOCK_SAMPLES], int first, int end,
             std::uint8_t* groups, int groupCount) {
    int kept = 0;
    for (int i = 0; i < groupCount; ++i) {
        bool contender = false;
        for (int lane = groups[i] * kGroupLanes; lane < (groups[i] + 1) * kGroupLanes; ++lane) {
            RunLane(lanes, samples, first, end, lane);
            contender |= lanes.squaredError[lane] <= lanes.errorLimit[lane];
        }
        if (contender) groups[kept++] = groups[i];
    }
    return kept;
}

void Peaks(const std::int32_t context[PELORIN_BLOCK_SAMPLES + 2], std::int32_t peaks[5]) {
    for (int p = 0; p < kPredictorCount; ++p) {
        std::int32_t peak = 0;
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            const std::int32_t residual = context[n + 2] - Prediction(PredictorTaps[p], context[n + 1], context[n]);
            const std::int32_t magnitude = residual < 0 ? -residual : residual;
            peak = magnitude > peak ? magnitude : peak;
        }
        peaks[p] = peak;
    }
}

// A path of the code search: the decoder's history after it, its error and
// its codes so far.
struct Path {
    std::int32_t last;
    std::int32_t secondLast;
    double error;
    std::int8_t codes[PELORIN_BLOCK_SAMPLES];
};

// The search as a list: every path tries the code below its target and the
// one above (6 and 7 at the top), and the kCodePaths extensions with the
// least error go on, equal errors in the order of the lower codes of all
// paths first, then the upper codes, each in the paths' order.
void SearchCodes(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                 int predictor, int shift, const CostBound& bound, CodePaths& out) {
    const PredictionTaps& taps = PredictorTaps[predictor];
    const int stepShift = kMaxShift - shift;
    Path paths[kCodePaths];
    paths[0] = {last, secondLast, 0.0, {}};
    int count = 1;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        struct Extension {
            double error;
            int order;
            int code;
            std::int32_t output;
        };
        Extension extensions[2 * kCodePaths];
        int extensionCount = 0;
        for (int option = 0; option < 2; ++option) {
            for (int j = 0; j < count; ++j) {
                const Path& path = paths[j];
                const std::int32_t target = samples[n] - Prediction(taps, path.last, path.secondLast);
                std::int32_t below = target >> stepShift;  // the floor
                below = below < -8 ? -8 : (below > 6 ? 6 : below);
                const int code = below + option;
                const std::int32_t output = ReconstructSample(taps, CodeStep(code, shift), path.last, path.secondLast);
                const double difference = output - samples[n];
                extensions[extensionCount++] = {path.error + difference * difference, option * kCodePaths + j, code,
                                                output};
            }
        }
        // Insertion sort on (error, order): the list is short.
        for (int i = 1; i < extensionCount; ++i) {
            const Extension moving = extensions[i];
            int at = i;
            while (at > 0 && (extensions[at - 1].error > moving.error ||
                              (extensions[at - 1].error == moving.error && extensions[at - 1].order > moving.order))) {
                extensions[at] = extensions[at - 1];
                --at;
            }
            extensions[at] = moving;
        }
        const int kept = extensionCount < kCodePaths ? extensionCount : kCodePaths;
        Path next[kCodePaths];
        for (int k = 0; k < kept; ++k) {
            const Extension& e = extensions[k];
            next[k] = paths[e.order % kCodePaths];
            next[k].secondLast = next[k].last;
            next[k].last = e.output;
            next[k].error = e.error;
            next[k].codes[n] = static_cast<std::int8_t>(e.code);
        }
        for (int k = 0; k < kept; ++k) paths[k] = next[k];
        count = kept;
        // The paths are sorted: once the best cannot cost below the limit,
        // none can.
        if (!(bound.base + bound.weight * paths[0].error < bound.limit)) {
            out.count = 0;
            return;
        }
    }
    out.count = count;
    for (int k = 0; k < count; ++k) {
        out.last[k] = paths[k].last;
        out.secondLast[k] = paths[k].secondLast;
        out.squaredError[k] = paths[k].error;
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) out.codes[k][n] = paths[k].codes[n];
    }
}

// One lane at a time has no latency to overlap.
void SearchCodePair(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                    const CodeSearchRequest requests[2], CodePaths* out[2]) {
    for (int i = 0; i < 2; ++i) {
        SearchCodes(samples, last, secondLast, requests[i].predictor, requests[i].shift, requests[i].bound, *out[i]);
    }
}

void SearchCodeBatch(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart* starts, int count,
                     CodePaths* const* out) {
    for (int i = 0; i < count; ++i) {
        const CodeSearchRequest& request = starts[i].request;
        SearchCodes(samples, starts[i].last, starts[i].secondLast, request.predictor, request.shift, request.bound,
                    *out[i]);
    }
}

}  // namespace

extern const Kernel kPlainKernel = {RunLanes, Peaks, SearchCodes, SearchCodePair, SearchCodeBatch, nullptr};

}  // namespace pelorin::quality
