// The streams of MAX's look-ahead: the children each block offers, the
// survivors that become the live streams, and the decision of the oldest
// held block. The plain search and the shaped one (shaped_search.cpp) share
// them, so that both hold, decide and flush their blocks alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coded_block.h"
#include "max_search.h"

namespace pelorin::quality {

inline bool SameHistory(const DecoderHistory& a, const DecoderHistory& b) {
    return a.last == b.last && a.secondLast == b.secondLast;
}

// Blocks agree when their frames would: the cost follows from the history,
// which streams that agree so far share.
inline bool SameBlock(const PendingBlock& a, const PendingBlock& b) {
    return a.predictor == b.predictor && a.shift == b.shift && std::memcmp(a.codes, b.codes, sizeof a.codes) == 0;
}

inline MaxStream* LiveStreams(MaxLookahead& search) { return search.generations[search.current]; }

// A way of coding the next block from one of the live streams.
struct Child {
    int parent;
    DecoderHistory end;
    double cost;  // the parent's cost plus the block's
    PendingBlock block;
};

// The cheapest children with distinct histories offered so far, best first.
// Children are offered in a fixed order and ties keep the earlier one, so the
// choice is deterministic; a child's codes are copied only once it is in.
struct Survivors {
    int count = 0;
    Child best[kMaxStreams];
};

// Where a child of this end history and cost goes among the survivors, or
// nullptr when it is not among them. Making room may push the last one out.
inline Child* Admit(Survivors& survivors, const DecoderHistory& end, double cost) {
    if (survivors.count == kMaxStreams && !(cost < survivors.best[kMaxStreams - 1].cost)) return nullptr;
    for (int k = 0; k < survivors.count; ++k) {
        if (!SameHistory(survivors.best[k].end, end)) continue;
        // Children that leave the decoder in the same place have the same
        // future; only the cheaper one is worth keeping.
        if (survivors.best[k].cost <= cost) return nullptr;
        for (int j = k; j + 1 < survivors.count; ++j) survivors.best[j] = survivors.best[j + 1];
        --survivors.count;
        break;
    }
    int at = survivors.count < kMaxStreams ? survivors.count : kMaxStreams - 1;
    for (; at > 0 && survivors.best[at - 1].cost > cost; --at) survivors.best[at] = survivors.best[at - 1];
    if (survivors.count < kMaxStreams) ++survivors.count;
    Child& child = survivors.best[at];
    child.end = end;
    child.cost = cost;
    return &child;
}

// The cost a child must stay below to join the survivors (Admit). Admitting
// only ever lowers it.
inline double AdmissionBar(const Survivors& survivors) {
    return survivors.count == kMaxStreams ? survivors.best[kMaxStreams - 1].cost : kInfinity;
}

// Adds the code searches of a stream's candidates to a batch. A search that
// cannot beat the bar offers nothing, so it may stop early; any bar at least
// the one its children will meet when offered stops no search that could
// offer one.
inline int AddSearches(const MaxStream& stream, const StreamCandidates& found, const double weights[5], double bar,
                CodePaths* paths, CodeSearchStart* starts, CodePaths** out) {
    for (int b = 0; b < found.count; ++b) {
        const int predictor = found.candidates[b].predictor;
        starts[b] = {stream.history.last,
                     stream.history.secondLast,
                     {predictor, found.candidates[b].shift, {stream.cost, weights[predictor], bar}}};
        out[b] = &paths[b];
    }
    return found.count;
}

// Offers every child of one stream, in a fixed order: for each candidate,
// the greedy block, then the paths of its code search.
inline void OfferChildren(const MaxStream& stream, int parent, const StreamCandidates& found, const CodePaths* paths,
                   const double weights[5], Survivors& survivors) {
    for (int b = 0; b < found.count; ++b) {
        const Candidate& candidate = found.candidates[b];
        auto fill = [&](Child* child, double blockCost) {
            child->parent = parent;
            child->block.predictor = candidate.predictor;
            child->block.shift = candidate.shift;
            child->block.cost = blockCost;
            return child->block.codes;
        };
        if (Child* child = Admit(survivors, candidate.greedyEnd, stream.cost + candidate.greedyCost)) {
            std::memcpy(fill(child, candidate.greedyCost), candidate.greedyCodes, PELORIN_BLOCK_SAMPLES);
        }
        const double weight = weights[candidate.predictor];
        for (int j = 0; j < paths[b].count; ++j) {
            const double pathCost = weight * paths[b].squaredError[j];
            if (Child* child = Admit(survivors, {paths[b].last[j], paths[b].secondLast[j]}, stream.cost + pathCost)) {
                std::memcpy(fill(child, pathCost), paths[b].codes[j], PELORIN_BLOCK_SAMPLES);
            }
        }
    }
}

// The survivors become the live streams, each its parent with one more
// pending block in the given ring slot.
inline void ReplaceStreams(MaxLookahead& search, const Survivors& survivors, int slot) {
    const MaxStream* parents = LiveStreams(search);
    MaxStream* next = search.generations[1 - search.current];
    // Costs are kept relative to the best stream, so that they stay small
    // and exact however long the stream.
    const double baseline = survivors.best[0].cost;
    for (int k = 0; k < survivors.count; ++k) {
        const Child& child = survivors.best[k];
        next[k] = parents[child.parent];
        next[k].history = child.end;
        next[k].cost = child.cost - baseline;
        next[k].pending[slot] = child.block;
    }
    search.current = 1 - search.current;
    search.streamCount = survivors.count;
}

inline void WriteBlock(MaxLookahead& search, const PendingBlock& block, BlockKind kind, std::uint8_t* frame) {
    PackCodes(block.predictor, block.shift, block.codes, kind, frame);
    search.writtenCost += block.cost;
}

// The best stream decides the oldest held block, whose frame is written
// unless it is one to drop; the streams that coded it otherwise are dropped,
// since the decoder will not follow them. Returns the frames written.
inline std::size_t DecideOldest(MaxLookahead& search, std::uint8_t* frame) {
    MaxStream* streams = LiveStreams(search);
    const PendingBlock& decided = streams[0].pending[search.oldest];
    const bool dropped = search.dropping > 0;
    if (dropped) {
        --search.dropping;
    } else {
        WriteBlock(search, decided, search.kinds[search.oldest], frame);
    }
    int kept = 1;
    for (int k = 1; k < search.streamCount; ++k) {
        if (!SameBlock(streams[k].pending[search.oldest], decided)) continue;
        if (kept != k) streams[kept] = streams[k];
        ++kept;
    }
    search.streamCount = kept;
    search.oldest = (search.oldest + 1) % kMaxDelay;
    --search.held;
    return dropped ? 0 : 1;
}
}  // namespace pelorin::quality
