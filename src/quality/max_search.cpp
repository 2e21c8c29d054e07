#include "max_search.h"

#include <cstring>

#include "format/frame_layout.h"
#include "format/predictor_coefficients.h"
#include "block_search.h"

namespace pelorin::quality {
namespace {

constexpr int kStreams = 4;              // ways of coding the stream carried across blocks
constexpr int kCandidatesPerStream = 3;  // predictor and shift pairs whose codes are searched
constexpr int kDelay = 16;               // blocks a decision waits for the blocks after it
// A stream's second and third candidates have their codes searched only when
// their greedy error is within this factor of its best: the search rarely
// gains more than that, and it is most of the setting's cost.
constexpr double kSearchWithin = 1.5;
constexpr int kChildrenPerStream = kCandidatesPerStream * (kCodePaths + 1);

bool SameHistory(const DecoderHistory& a, const DecoderHistory& b) {
    return a.last == b.last && a.secondLast == b.secondLast;
}

// A block as decided: what its frame carries.
struct CodedBlock {
    std::int8_t predictor;
    std::int8_t shift;
    std::int8_t codes[PELORIN_BLOCK_SAMPLES];
};

bool SameBlock(const CodedBlock& a, const CodedBlock& b) {
    return a.predictor == b.predictor && a.shift == b.shift && std::memcmp(a.codes, b.codes, sizeof a.codes) == 0;
}

void PackBlock(const CodedBlock& block, BlockKind kind, std::uint8_t* frame) {
    std::int16_t codeWords[PELORIN_BLOCK_SAMPLES];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) codeWords[n] = static_cast<std::int16_t>(block.codes[n] * 4096);
    PackFrame(block.predictor, block.shift, kind, codeWords, frame);
}

// One way of coding the stream so far: where the decoder stands, the weighted
// squared error it has cost, and the blocks not yet decided, in a ring whose
// slots all streams share.
struct Stream {
    DecoderHistory history;
    double cost;
    CodedBlock pending[kDelay];
};

struct Child {
    int parent;
    CodedBlock block;
    DecoderHistory end;
    double cost;
};

// The lanes with the lowest scores, best first (ties by rank).
int BestLanes(const CandidateLanes& lanes, int best[kCandidatesPerStream]) {
    int count = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        if (LaneShift(lane) > kMaxShift) continue;  // filler
        const double score = LaneScore(lanes, lane);
        int at = count < kCandidatesPerStream ? count++ : kCandidatesPerStream;
        while (at > 0) {
            const int other = best[at - 1];
            const double otherScore = LaneScore(lanes, other);
            if (otherScore < score || (otherScore == score && lanes.tieRank[other] < lanes.tieRank[lane])) break;
            if (at < kCandidatesPerStream) best[at] = other;
            --at;
        }
        if (at < kCandidatesPerStream) best[at] = lane;
    }
    return count;
}

}  // namespace

void EncodeMax(PelorinQualityEncoder& encoder, const std::int16_t* samples, std::size_t blockCount,
               std::uint8_t* frames, BlockKinds kinds, LaneKernel kernel) {
    const double* weights = encoder.reference.predictorWeights;
    CandidateLanes lanes;
    PrepareLanes(lanes, weights);
    // Two generations of streams; each block's streams are built from the last's.
    Stream generations[2][kStreams];
    Stream* streams = generations[0];
    Stream* nextStreams = generations[1];
    int streamCount = 1;
    streams[0].history = {static_cast<std::int32_t>(encoder.lastOutput), static_cast<std::int32_t>(encoder.secondLastOutput)};
    streams[0].cost = 0.0;
    std::size_t decided = 0;  // blocks written to frames

    for (std::size_t block = 0; block < blockCount; ++block) {
        std::int32_t input[PELORIN_BLOCK_SAMPLES];
        WidenBlock(samples + block * PELORIN_BLOCK_SAMPLES, input);
        const int slot = static_cast<int>(block % kDelay);

        // Every stream's best few predictor and shift pairs, each as the greedy
        // quantiser codes it and as the code search does.
        Child children[kStreams * kChildrenPerStream];
        int childCount = 0;
        for (int k = 0; k < streamCount; ++k) {
            RunAllCandidates(input, streams[k].history, kernel, lanes);
            int best[kCandidatesPerStream] = {};
            const int bestCount = BestLanes(lanes, best);
            for (int b = 0; b < bestCount; ++b) {
                const int lane = best[b];
                if (b > 0 && LaneScore(lanes, lane) > kSearchWithin * LaneScore(lanes, best[0])) break;
                const int predictor = LanePredictor(lane);
                const int shift = LaneShift(lane);
                Child& greedy = children[childCount++];
                greedy.parent = k;
                greedy.block.predictor = static_cast<std::int8_t>(predictor);
                greedy.block.shift = static_cast<std::int8_t>(shift);
                LaneCodes(lanes, lane, greedy.block.codes);
                greedy.end = LaneHistory(lanes, lane);
                greedy.cost = streams[k].cost + LaneScore(lanes, lane);
                CodePaths paths;
                kernel->searchCodes(input, streams[k].history.last, streams[k].history.secondLast, predictor, shift,
                                    paths);
                for (int j = 0; j < paths.count; ++j) {
                    Child& child = children[childCount++];
                    child.parent = k;
                    child.block.predictor = greedy.block.predictor;
                    child.block.shift = greedy.block.shift;
                    std::memcpy(child.block.codes, paths.codes[j], sizeof child.block.codes);
                    child.end = {paths.last[j], paths.secondLast[j]};
                    child.cost = streams[k].cost + weights[predictor] * paths.squaredError[j];
                }
            }
        }

        // The cheapest children with distinct histories become the streams;
        // ties keep the earlier child, so the choice is deterministic.
        int order[kStreams * kChildrenPerStream];
        for (int i = 0; i < childCount; ++i) {
            int at = i;
            while (at > 0 && children[order[at - 1]].cost > children[i].cost) {
                order[at] = order[at - 1];
                --at;
            }
            order[at] = i;
        }
        int nextCount = 0;
        for (int i = 0; i < childCount && nextCount < kStreams; ++i) {
            const Child& child = children[order[i]];
            bool seen = false;
            for (int k = 0; k < nextCount; ++k) seen |= SameHistory(nextStreams[k].history, child.end);
            if (seen) continue;
            Stream& stream = nextStreams[nextCount++];
            stream = streams[child.parent];
            stream.history = child.end;
            stream.cost = child.cost;
            stream.pending[slot] = child.block;
        }
        // Costs are kept relative to the best stream, so that they stay small
        // and exact however long the call.
        const double baseline = nextStreams[0].cost;
        for (int k = 0; k < nextCount; ++k) nextStreams[k].cost -= baseline;
        Stream* done = streams;
        streams = nextStreams;
        nextStreams = done;
        streamCount = nextCount;

        // Once a decision has waited long enough, the best stream makes it and
        // the streams that decided otherwise are dropped.
        if (block + 1 - decided == kDelay) {
            const CodedBlock& oldest = streams[0].pending[decided % kDelay];
            PackBlock(oldest, kinds[decided], frames + decided * PELORIN_FRAME_BYTES);
            int kept = 1;
            for (int k = 1; k < streamCount; ++k) {
                if (SameBlock(streams[k].pending[decided % kDelay], oldest)) {
                    if (kept != k) streams[kept] = streams[k];
                    ++kept;
                }
            }
            streamCount = kept;
            ++decided;
        }
    }
    for (; decided < blockCount; ++decided) {
        PackBlock(streams[0].pending[decided % kDelay], kinds[decided], frames + decided * PELORIN_FRAME_BYTES);
    }
    encoder.lastOutput = streams[0].history.last;
    encoder.secondLastOutput = streams[0].history.secondLast;
}

}  // namespace pelorin::quality
