// The max setting: a search over the codes of each block, and over the ways
// of coding the stream, carried some blocks ahead before each is decided.
// The search state lives in the caller's encoder record, so a stream can be
// fed in chunks of any size and still give the frames of one call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "high_search.h"
#include "candidate_lanes.h"
#include "noise_shaping.h"
#include "pelorin.h"
#include "quality_encoder.h"

namespace pelorin::quality {

inline constexpr int kMaxStreams = 4;  // ways of coding the stream carried across blocks
inline constexpr int kMaxDelay = 16;   // blocks searched before the oldest is decided
// A decision is made once kMaxDelay blocks are undecided, so between calls
// one fewer is held.
inline constexpr int kMaxHeldBlocks = kMaxDelay - 1;
static_assert(kMaxHeldBlocks <= PELORIN_QUALITY_MAX_HELD_BLOCKS, "the header promises at most this many held blocks");

// A block as one stream codes it: what its frame carries, and what it costs
// that stream (the predictor's weight times the block's squared error).
struct PendingBlock {
    std::int8_t predictor;
    std::int8_t shift;
    std::int8_t codes[PELORIN_BLOCK_SAMPLES];
    double cost;
};

// One way of coding the stream so far: where the decoder stands after it,
// its weighted squared error relative to the best stream, and its blocks not
// yet decided, in a ring whose slots all streams share.
struct MaxStream {
    DecoderHistory history;
    double cost;
    PendingBlock pending[kMaxDelay];
};

// A candidate predictor and shift of one stream's next block, with the block
// as the greedy quantiser codes it there.
struct Candidate {
    std::int8_t predictor;
    std::int8_t shift;
    std::int8_t greedyCodes[PELORIN_BLOCK_SAMPLES];
    DecoderHistory greedyEnd;
    double greedyCost;  // weighted squared error
};

inline constexpr int kCandidatesPerStream = 3;  // predictor and shift pairs whose codes are searched
// A stream's second and third candidates have their codes searched only when
// their greedy error is within this factor of its best: the search rarely
// gains more than that, and it is most of the setting's cost.
inline constexpr double kSearchWithin = 1.5;

struct StreamCandidates {
    int count;
    Candidate candidates[kCandidatesPerStream];
};

// Scratch for one block's search: every stream's candidates and code
// searches are found before any is offered. It lives in the record rather
// than on the stack.
struct MaxScratch {
    StreamCandidates found[kMaxStreams];
    CodePaths paths[kMaxStreams][kCandidatesPerStream];
    CodeSearchStart starts[kMaxStreams * kCandidatesPerStream];
    CodePaths* out[kMaxStreams * kCandidatesPerStream];
};

// What the shaped search (shaped_search.cpp) keeps where the plain search
// keeps its scratch, which it never uses: the same candidates and paths of
// one block, but its batch of searches on its stack, and in their place the
// weighting filter's memory of each live stream, which outlasts a block.
struct ShapedScratch {
    StreamCandidates found[kMaxStreams];
    CodePaths paths[kMaxStreams][kCandidatesPerStream];
    ShapingErrors errors[kMaxStreams];  // of generations[current][k], the latest first
};
static_assert(sizeof(ShapedScratch) <= sizeof(MaxScratch), "the shaped search's streams fit the plain scratch");

// Everything the max setting keeps between calls.
struct MaxLookahead {
    // Two generations; each block's streams are built from the last's, so
    // both live here rather than on the stack.
    MaxStream generations[2][kMaxStreams];
    int current;      // the generation holding the live streams, best first
    int streamCount;  // live streams, at least 1
    int oldest;       // ring slot of the oldest undecided block
    int held;         // blocks searched but not yet decided
    // Blocks searched before the oldest is decided: kMaxDelay, unless a test
    // shortens the look-ahead to reach streams that disagree with a decision.
    int depth;
    // Decisions still to be dropped rather than written: a segment's search
    // decides its lead-in's blocks too, whose frames are the segment
    // before's. Never more than the blocks held.
    int dropping;
    BlockKind kinds[kMaxDelay];  // the kind of each undecided block, by ring slot
    // The weighted squared error of every frame written, as the search that
    // chose it reckoned it: from the decoder's own history, but for a
    // segment's first blocks, chosen from the history of its lead-in.
    double writtenCost;
    // One search or the other runs in a record, as its quality says.
    union {
        MaxScratch scratch;    // the plain search's: nothing in it outlasts a block
        ShapedScratch shaped;  // the shaped search's
    };
};

// Finds the candidates of a stream that stands at history: of all 65
// predictor and shift pairs, the kCandidatesPerStream with the least weighted
// greedy error (ties by TieRank), less those beyond kSearchWithin of the
// best, each with the block as the greedy quantiser codes it there, copied
// out of the lanes so that they can move on. lastLane is the lane of the
// stream's last block, whose neighbours run first to set the bound that
// prunes the others, or -1 to run every lane.
void FindCandidates(const DecoderHistory& history, int lastLane, const std::int32_t input[PELORIN_BLOCK_SAMPLES],
                    LaneKernel kernel, CandidateLanes& lanes, StreamCandidates& found);

// Starts the search from a decoder history with nothing held or to drop,
// looking kMaxDelay blocks ahead.
void StartMax(MaxLookahead& search, const DecoderHistory& from);

// StartMax, keeping what the search has written and how far it looks ahead.
void ResumeMax(MaxLookahead& search, const DecoderHistory& from);

// Searches blockCount blocks and writes, in order, the frames decided
// meanwhile; returns their count (at most blockCount). The lanes are scratch.
std::size_t WriteMax(MaxLookahead& search, const double weights[5], const std::int16_t* samples,
                     std::size_t blockCount, BlockKinds kinds, std::uint8_t* frames, LaneKernel kernel,
                     CandidateLanes& lanes);

// Decides every held block as the best stream codes it, writes their frames
// (but for those still to be dropped), and starts the search again from
// where that stream ends, which is stored in end. Returns the number of
// frames written.
std::size_t FlushMax(MaxLookahead& search, std::uint8_t* frames, DecoderHistory& end);

}  // namespace pelorin::quality
