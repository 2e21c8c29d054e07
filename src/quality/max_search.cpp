#include "max_search.h"

#include <cstring>

#include "coded_block.h"
#include "format/predictor_coefficients.h"
#include "max_streams.h"

namespace pelorin::quality {
namespace {

// Samples after which lanes are judged against the bound of the searchable.
// Hopeless lanes mostly drop out within a few samples, but each judgement
// costs a run of its own over a few samples (loading and storing every
// lane's state), which outweighs what later judgements save: three runs
// were the fastest on music (six ran 5% slower). Errors only grow, so where
// the lanes are judged changes which drop out early, never which are left.
constexpr int kSegmentEnds[] = {4, 12, 28};

// The lanes of the listed groups with the lowest scores, best first (ties by
// rank).
int BestLanes(const CandidateLanes& lanes, const std::uint8_t* groups, int groupCount, int best[kCandidatesPerStream]) {
    int count = 0;
    for (int g = 0; g < groupCount; ++g) {
        for (int lane = groups[g] * kGroupLanes; lane < (groups[g] + 1) * kGroupLanes; ++lane) {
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
    }
    return count;
}

// Runs the candidates whose codes may be searched for a stream: those within
// kSearchWithin of the stream's best score. The lanes around the pair of the
// stream's last block run first and set the bound; errors only grow, so a
// lane past it drops out. Fills groups with the groups run to the end of the
// block and returns their count. lastLane is -1 when the stream has no last
// block: then every lane runs. A first run's kept groups follow whatever
// limits the lanes hold, so its list is written again afterwards.
int RunSearchableCandidates(const std::int32_t input[PELORIN_BLOCK_SAMPLES], const DecoderHistory& history, int lastLane,
                            LaneKernel kernel, CandidateLanes& lanes, std::uint8_t groups[kLaneGroups]) {
    lanes.startHistory = PackHistory(history.last, history.secondLast);
    if (lastLane < 0) {
        for (int g = 0; g < kLaneGroups; ++g) groups[g] = static_cast<std::uint8_t>(g);
        kernel->runLanes(lanes, input, 0, PELORIN_BLOCK_SAMPLES, groups, kLaneGroups);
        for (int g = 0; g < kLaneGroups; ++g) groups[g] = static_cast<std::uint8_t>(g);
        return kLaneGroups;
    }
    // The last block's shift and its neighbours: a stream's step changes
    // slowly. Usually one group, two at a group's edge.
    const int predictor = LanePredictor(lastLane);
    const int shift = LaneShift(lastLane);
    const auto finer = static_cast<std::uint8_t>(LaneOf(predictor, shift < kMaxShift ? shift + 1 : shift) / kGroupLanes);
    const auto coarser = static_cast<std::uint8_t>(LaneOf(predictor, shift > 0 ? shift - 1 : shift) / kGroupLanes);
    const int leadingCount = finer != coarser ? 2 : 1;
    groups[0] = coarser;
    groups[1] = finer;
    kernel->runLanes(lanes, input, 0, PELORIN_BLOCK_SAMPLES, groups, leadingCount);
    groups[0] = coarser;
    groups[1] = finer;
    double best = kInfinity;
    for (int g = 0; g < leadingCount; ++g) {
        for (int lane = groups[g] * kGroupLanes; lane < (groups[g] + 1) * kGroupLanes; ++lane) {
            best = LaneScore(lanes, lane) < best ? LaneScore(lanes, lane) : best;
        }
    }
    // A score equal to the bound is still searched: any rank wins that tie.
    SetBest(lanes, kSearchWithin * best, kInfinity);
    std::uint8_t* rest = groups + leadingCount;
    int restCount = 0;
    for (int g = 0; g < kLaneGroups; ++g) {
        if (g != coarser && g != finer) rest[restCount++] = static_cast<std::uint8_t>(g);
    }
    int start = 0;
    for (int end : kSegmentEnds) {
        if (restCount == 0) break;
        restCount = kernel->runLanes(lanes, input, start, end, rest, restCount);
        start = end;
    }
    return leadingCount + restCount;
}


// The candidates from the kernel's quick pass over all 65 pairs, or false
// where it cannot vouch for them: they are the lanes the exact lanes would
// give wherever no prediction left 16 bits and every lane whose error is
// only a bound is beyond kSearchWithin of the best, as its true error is no
// lower. Lanes are read in the order of the tie rule, so a later lane goes
// before an earlier only on a lower score.
bool NarrowCandidates(const DecoderHistory& history, const std::int32_t input[PELORIN_BLOCK_SAMPLES],
                      LaneKernel kernel, CandidateLanes& lanes, StreamCandidates& found) {
    const NarrowLanes& narrow = lanes.narrow;
    kernel->runNarrow(input, PackHistory(history.last, history.secondLast), lanes.narrow);
    if (narrow.overflowed != 0) return false;
    // First the best score, and the least of those only bounded, without a
    // branch; then the few lanes within kSearchWithin of the best, ranked.
    double score[kLanes];
    double leastExact = kInfinity;
    double leastBounded = kInfinity;
    for (int p = 0; p < kPredictorCount; ++p) {
        for (int shift = 0; shift <= kMaxShift; ++shift) {
            const int lane = LaneOf(p, shift);
            score[lane] = lanes.weight[lane] * static_cast<double>(narrow.squaredError[lane]);
            const bool exact = narrow.squaredError[lane] < narrow.exactBelow;
            leastExact = exact && score[lane] < leastExact ? score[lane] : leastExact;
            leastBounded = !exact && score[lane] < leastBounded ? score[lane] : leastBounded;
        }
    }
    const double within = kSearchWithin * leastExact;
    if (!(leastExact < kInfinity) || !(leastBounded > within)) return false;
    int best[kCandidatesPerStream];
    double bestScore[kCandidatesPerStream];
    int count = 0;
    for (int p = 0; p < kPredictorCount; ++p) {
        for (int shift = kMaxShift; shift >= 0; --shift) {
            const int lane = LaneOf(p, shift);
            if (!(score[lane] <= within)) continue;  // and so is every lane only bounded
            int at = count < kCandidatesPerStream ? count++ : kCandidatesPerStream;
            for (; at > 0 && bestScore[at - 1] > score[lane]; --at) {
                if (at < kCandidatesPerStream) {
                    best[at] = best[at - 1];
                    bestScore[at] = bestScore[at - 1];
                }
            }
            if (at < kCandidatesPerStream) {
                best[at] = lane;
                bestScore[at] = score[lane];
            }
        }
    }
    int searched = count;
    for (int b = 1; b < searched; ++b) {
        if (bestScore[b] > kSearchWithin * bestScore[0]) searched = b;
    }
    found.count = searched;
    for (int b = 0; b < searched; ++b) {
        Candidate& candidate = found.candidates[b];
        const int shift = LaneShift(best[b]);
        candidate.predictor = static_cast<std::int8_t>(LanePredictor(best[b]));
        candidate.shift = static_cast<std::int8_t>(shift);
        candidate.greedyCost = bestScore[b];
        candidate.greedyEnd = {narrow.last[best[b]], narrow.secondLast[best[b]]};
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            candidate.greedyCodes[n] = static_cast<std::int8_t>(narrow.steps[n][best[b]] >> (kMaxShift - shift));
        }
    }
    return true;
}

// Whether the quick pass is worth running: its two-tap predictions leave 16
// bits only from outputs beyond about 11500, and then it hands the block
// over, which on loud noise is most blocks. A block that reaches past three
// quarters of full scale goes to the exact lanes at once; the candidates
// are the same either way, only the time differs.
bool QuietEnoughForQuickPass(const DecoderHistory& history, const std::int32_t input[PELORIN_BLOCK_SAMPLES]) {
    constexpr std::int32_t kReach = 24576;
    bool within = history.last >= -kReach && history.last <= kReach && history.secondLast >= -kReach &&
                  history.secondLast <= kReach;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) within = within && input[n] >= -kReach && input[n] <= kReach;
    return within;
}

}  // namespace

void FindCandidates(const DecoderHistory& history, int lastLane, const std::int32_t input[PELORIN_BLOCK_SAMPLES],
                    LaneKernel kernel, CandidateLanes& lanes, StreamCandidates& found) {
    if (kernel->runNarrow != nullptr && QuietEnoughForQuickPass(history, input) &&
        NarrowCandidates(history, input, kernel, lanes, found)) {
        return;
    }
    std::uint8_t groups[kLaneGroups];
    const int groupCount = RunSearchableCandidates(input, history, lastLane, kernel, lanes, groups);
    int best[kCandidatesPerStream] = {};
    int searched = BestLanes(lanes, groups, groupCount, best);
    for (int b = 1; b < searched; ++b) {
        if (LaneScore(lanes, best[b]) > kSearchWithin * LaneScore(lanes, best[0])) searched = b;
    }
    found.count = searched;
    for (int b = 0; b < searched; ++b) {
        Candidate& candidate = found.candidates[b];
        candidate.predictor = static_cast<std::int8_t>(LanePredictor(best[b]));
        candidate.shift = static_cast<std::int8_t>(LaneShift(best[b]));
        candidate.greedyCost = LaneScore(lanes, best[b]);
        candidate.greedyEnd = LaneHistory(lanes, best[b]);
        LaneCodes(lanes, best[b], candidate.greedyCodes);
    }
}

void StartMax(MaxLookahead& search, const DecoderHistory& from) {
    search.current = 0;
    search.streamCount = 1;
    search.oldest = 0;
    search.held = 0;
    search.depth = kMaxDelay;
    search.dropping = 0;
    search.writtenCost = 0.0;
    MaxStream& first = search.generations[0][0];
    first.history = from;
    first.cost = 0.0;
}

void ResumeMax(MaxLookahead& search, const DecoderHistory& from) {
    const double writtenCost = search.writtenCost;
    const int depth = search.depth;
    StartMax(search, from);
    search.writtenCost = writtenCost;
    search.depth = depth;
}

std::size_t WriteMax(MaxLookahead& search, const double weights[5], const std::int16_t* samples,
                     std::size_t blockCount, BlockKinds kinds, std::uint8_t* frames, LaneKernel kernel,
                     CandidateLanes& lanes) {
    PrepareLanes(lanes, weights);
    std::size_t written = 0;
    for (std::size_t block = 0; block < blockCount; ++block) {
        std::int32_t input[PELORIN_BLOCK_SAMPLES];
        WidenBlock(samples + block * PELORIN_BLOCK_SAMPLES, input);
        Survivors survivors;
        const int slot = (search.oldest + search.held) % kMaxDelay;
        const int lastSlot = (slot + kMaxDelay - 1) % kMaxDelay;
        const MaxStream* streams = LiveStreams(search);
        MaxScratch& scratch = search.scratch;
        auto lastLane = [&](const MaxStream& stream) {
            const PendingBlock& last = stream.pending[lastSlot];
            return search.held > 0 ? LaneOf(last.predictor, last.shift) : -1;
        };
        // The best stream alone first: its children set the bar that the
        // other streams' searches, run together, are held to.
        FindCandidates(streams[0].history, lastLane(streams[0]), input, kernel, lanes, scratch.found[0]);
        int searches = AddSearches(streams[0], scratch.found[0], weights, kInfinity, scratch.paths[0], scratch.starts,
                                   scratch.out);
        kernel->searchCodeBatch(input, scratch.starts, searches, scratch.out);
        OfferChildren(streams[0], 0, scratch.found[0], scratch.paths[0], weights, survivors);
        // A child costs at least its parent, and the streams come cheapest
        // first: once a stream cannot beat the survivors, no later one can.
        // The bar only falls as children are admitted, so a stream that
        // cannot beat it now never could.
        const double bar = AdmissionBar(survivors);
        int searchedStreams = 1;
        searches = 0;
        for (; searchedStreams < search.streamCount; ++searchedStreams) {
            const MaxStream& stream = streams[searchedStreams];
            if (!(stream.cost < bar)) break;
            StreamCandidates& found = scratch.found[searchedStreams];
            FindCandidates(stream.history, lastLane(stream), input, kernel, lanes, found);
            searches += AddSearches(stream, found, weights, bar, scratch.paths[searchedStreams], scratch.starts + searches,
                                    scratch.out + searches);
        }
        kernel->searchCodeBatch(input, scratch.starts, searches, scratch.out);
        for (int k = 1; k < searchedStreams; ++k) {
            if (survivors.count == kMaxStreams && !(streams[k].cost < survivors.best[kMaxStreams - 1].cost)) break;
            OfferChildren(streams[k], k, scratch.found[k], scratch.paths[k], weights, survivors);
        }
        ReplaceStreams(search, survivors, slot);
        search.kinds[slot] = kinds[block];
        if (++search.held == search.depth) written += DecideOldest(search, frames + written * PELORIN_FRAME_BYTES);
    }
    return written;
}

std::size_t FlushMax(MaxLookahead& search, std::uint8_t* frames, DecoderHistory& end) {
    const MaxStream& best = LiveStreams(search)[0];
    const int held = search.held;
    const int dropped = search.dropping;
    for (int i = dropped; i < held; ++i) {
        const int slot = (search.oldest + i) % kMaxDelay;
        WriteBlock(search, best.pending[slot], search.kinds[slot], frames + (i - dropped) * PELORIN_FRAME_BYTES);
    }
    end = best.history;
    ResumeMax(search, end);
    return static_cast<std::size_t>(held - dropped);
}

}  // namespace pelorin::quality
