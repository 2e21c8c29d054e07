#include "reentry_search.h"

#include <cstring>

#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"

namespace pelorin::quality {
namespace {

// One decoder's next output for a code, which moves its history on.
std::int32_t DecodeSample(const PredictionTaps& taps, int code, int shift, DecoderHistory& history) {
    const std::int32_t output = ReconstructSample(taps, CodeStep(code, shift), history.last, history.secondLast);
    history.secondLast = history.last;
    history.last = output;
    return output;
}

std::int64_t Squared(std::int32_t decoded, std::int32_t input) {
    const std::int64_t difference = decoded - input;
    return difference * difference;
}

// The best candidate offered so far, by score, then by TieRank; an equal
// candidate offered later loses, so the order of offers settles the rest.
class BestDual {
public:
    BestDual(const std::int32_t* input, const DualHistory& from, const double weights[5], DualChoice& choice)
        : input_(input), from_(from), weights_(weights), choice_(choice) {}

    // Decodes the codes from both histories and keeps them if they win.
    void Offer(int predictor, int shift, const std::int8_t codes[PELORIN_BLOCK_SAMPLES]) {
        const PredictionTaps& taps = PredictorTaps[predictor];
        DualHistory end = from_;
        std::int64_t streamError = 0;
        std::int64_t entryError = 0;
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            streamError += Squared(DecodeSample(taps, codes[n], shift, end.stream), input_[n]);
            entryError += Squared(DecodeSample(taps, codes[n], shift, end.entry), input_[n]);
        }
        const double score = weights_[predictor] * static_cast<double>(streamError + entryError);
        const int rank = TieRank(predictor, shift);
        if (any_ && !(score < choice_.score || (score == choice_.score && rank < TieRank(choice_.predictor, choice_.shift)))) {
            return;
        }
        any_ = true;
        choice_.predictor = predictor;
        choice_.shift = shift;
        std::memcpy(choice_.codes, codes, sizeof choice_.codes);
        choice_.end = end;
        choice_.streamError = streamError;
        choice_.entryError = entryError;
        choice_.score = score;
    }

private:
    const std::int32_t* input_;
    DualHistory from_;
    const double* weights_;
    DualChoice& choice_;
    bool any_ = false;
};

// Each pair's greedy codes from one history, offered for both.
void OfferGreedy(const std::int32_t input[PELORIN_BLOCK_SAMPLES], const DecoderHistory& from, LaneKernel kernel,
                 CandidateLanes& lanes, BestDual& best) {
    RunAllCandidates(input, from, kernel, lanes);
    for (int lane = 0; lane < kLanes; ++lane) {
        if (LaneShift(lane) > kMaxShift) continue;  // filler
        std::int8_t codes[PELORIN_BLOCK_SAMPLES];
        LaneCodes(lanes, lane, codes);
        best.Offer(LanePredictor(lane), LaneShift(lane), codes);
    }
}

// A way through the block so far, as both decoders rebuild it.
struct DualPath {
    DualHistory at;
    std::int64_t error;  // both decoders' squared errors, summed
    std::int8_t codes[PELORIN_BLOCK_SAMPLES];
};

// The cheapest paths to one sample, best first, at most width of them.
// Paths that leave both decoders in the same place have the same future, so
// only the cheaper is kept; ties keep the path offered first.
struct DualPaths {
    int count = 0;
    DualPath path[kDualPathsMax];

    DualPath* Admit(const DualHistory& at, std::int64_t error, int width) {
        if (count == width && !(error < path[width - 1].error)) return nullptr;
        for (int k = 0; k < count; ++k) {
            const DualHistory& other = path[k].at;
            if (other.stream.last != at.stream.last || other.stream.secondLast != at.stream.secondLast ||
                other.entry.last != at.entry.last || other.entry.secondLast != at.entry.secondLast) {
                continue;
            }
            if (path[k].error <= error) return nullptr;
            for (int j = k; j + 1 < count; ++j) path[j] = path[j + 1];
            --count;
            break;
        }
        int slot = count < width ? count : width - 1;
        for (; slot > 0 && path[slot - 1].error > error; --slot) path[slot] = path[slot - 1];
        if (count < width) ++count;
        path[slot].at = at;
        path[slot].error = error;
        return &path[slot];
    }
};

// A search over the codes of one pair for both decoders at once: every code
// of every kept path, the width cheapest paths going on to the next sample.
// With a width of one it is the greedy choice of each code for both.
void OfferDualPaths(const std::int32_t input[PELORIN_BLOCK_SAMPLES], const DualHistory& from, int predictor,
                    int shift, int width, BestDual& best) {
    const PredictionTaps& taps = PredictorTaps[predictor];
    DualPaths generations[2];
    generations[0].count = 1;
    generations[0].path[0].at = from;
    generations[0].path[0].error = 0;
    int current = 0;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const DualPaths& paths = generations[current];
        DualPaths& next = generations[1 - current];
        next.count = 0;
        for (int k = 0; k < paths.count; ++k) {
            const DualPath& path = paths.path[k];
            for (int code = -8; code <= 7; ++code) {
                DualHistory at = path.at;
                const std::int64_t error = path.error + Squared(DecodeSample(taps, code, shift, at.stream), input[n]) +
                                           Squared(DecodeSample(taps, code, shift, at.entry), input[n]);
                if (DualPath* kept = next.Admit(at, error, width)) {
                    std::memcpy(kept->codes, path.codes, static_cast<std::size_t>(n));
                    kept->codes[n] = static_cast<std::int8_t>(code);
                }
            }
        }
        current = 1 - current;
    }
    best.Offer(predictor, shift, generations[current].path[0].codes);
}

}  // namespace

void ChooseDual(const std::int32_t input[PELORIN_BLOCK_SAMPLES], const DualHistory& from, const double weights[5],
                int paths, LaneKernel kernel, CandidateLanes& lanes, DualChoice& choice) {
    BestDual best(input, from, weights, choice);
    OfferGreedy(input, from.stream, kernel, lanes, best);
    OfferGreedy(input, from.entry, kernel, lanes, best);
    for (int predictor = 0; predictor < kPredictorCount; ++predictor) {
        for (int shift = 0; shift <= kMaxShift; ++shift) OfferDualPaths(input, from, predictor, shift, paths, best);
    }
}

}  // namespace pelorin::quality
