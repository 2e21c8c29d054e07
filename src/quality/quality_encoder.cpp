/*
 * Routes blocks of 16-bit samples to one of three searches, picked by the state's quality and its
 * shaping switch, and writes the frames they decide. The C calls at the end wrap this. WriteBlocks
 * first turns aside calls that come near a cut or a re-entry, and the rest go through
 * WriteSearched. MAX may hold blocks back to look ahead, so its frames can come out later than
 * their blocks, until FlushBlocks empties it. One QualityState carries history, held blocks and
 * waiting frames between calls, so a start must come first and blocks must arrive in stream order.
 */
#include "quality_encoder.h"

#include <cstring>

#include "high_search.h"
#include "coded_block.h"
#include "kernels.h"
#include "max_search.h"
#include "quality_state.h"
#include "reentry_stream.h"
#include "serial_segments.h"
#include "shaped_search.h"
#include "waiting_frames.h"

namespace pelorin::quality {
namespace {

// Greedy: each block is decided for good before the next is looked at, so there is one frame per
// block and nothing to flush.
void EncodeHigh(QualityState& encoder, const std::int16_t* samples, std::size_t blockCount, std::uint8_t* frames,
                BlockKinds kinds, LaneKernel kernel) {
    CandidateLanes& lanes = LanesOf(encoder);
    PrepareLanes(lanes, encoder.reference.predictorWeights);
    DecoderHistory history = encoder.history;
    for (std::size_t block = 0; block < blockCount; ++block) {
        std::int32_t input[PELORIN_BLOCK_SAMPLES];
        WidenBlock(samples + block * PELORIN_BLOCK_SAMPLES, input);
        BlockChoice choice;
        ChooseHigh(input, history, kernel, lanes, choice);
        PackCodes(choice.predictor, choice.shift, choice.codes, kinds[block], frames + block * PELORIN_FRAME_BYTES);
        // The next block predicts from the decoder's state after this choice, not from the input,
        // so the blocks cannot be searched out of order.
        history = choice.end;
    }
    // Kept for the next call, which then goes on as if both had been one.
    encoder.history = history;
}

// REFERENCE passes only on its own: with the shaping flag added it misses the first test, and the
// masked value is neither HIGH nor MAX.
bool KnownQuality(PelorinQuality quality) {
    if (quality == PELORIN_QUALITY_REFERENCE) return true;
    const PelorinQuality search = quality & ~PELORIN_QUALITY_NOISE_SHAPING;
    return search == PELORIN_QUALITY_HIGH || search == PELORIN_QUALITY_MAX;
}

bool KnownMode(WeightingMode mode) { return mode >= PELORIN_WEIGHTING_EQUAL && mode <= PELORIN_WEIGHTING_PENALISE_1_4; }

}  // namespace

std::size_t WriteSearched(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                          std::uint8_t* frames, LaneKernel kernel) {
    switch (state.quality) {
        case PELORIN_QUALITY_HIGH:
            if (state.shaping.on) {
                EncodeShapedHigh(state, samples, blockCount, frames, kinds, kernel);
            } else {
                EncodeHigh(state, samples, blockCount, frames, kinds, kernel);
            }
            return blockCount;
        case PELORIN_QUALITY_MAX:
            return SearchMax(state, samples, blockCount, kinds, frames, kernel);
        // REFERENCE: its running state is all in state.reference, and the lane kernel plays no
        // part.
        default:
            for (std::size_t block = 0; block < blockCount; ++block) {
                PelorinEncoderBlock(&state.reference, samples + block * PELORIN_BLOCK_SAMPLES,
                                    frames + block * PELORIN_FRAME_BYTES, kinds[block]);
            }
            return blockCount;
    }
}

std::size_t SearchMax(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                      std::uint8_t* frames, LaneKernel kernel) {
    if (state.shaping.on) return WriteShapedMax(state, samples, blockCount, kinds, frames, kernel);
    return WriteMax(state.max, state.reference.predictorWeights, samples, blockCount, kinds, frames, kernel,
                    LanesOf(state));
}

void SearchBehindWaiting(QualityState& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES], BlockKinds kinds,
                         LaneKernel kernel) {
    // A live view of the state, which the search below changes: the kind has to be picked out
    // before it runs.
    const MaxLookahead& search = state.max;
    // The frame decided is the oldest held block's, or this block's when
    // nothing is held and the look-ahead is a single block.
    const BlockKind decidedKind = search.held == 0 ? kinds[0] : search.kinds[search.oldest];
    // Whether a frame comes out is known only from the count returned, so it is written here first
    // and takes a waiting slot only when there is one.
    std::uint8_t frame[PELORIN_FRAME_BYTES] = {};
    if (WriteSearched(state, samples, 1, kinds, frame, kernel) == 1) {
        std::memcpy(NextWaiting(state.waiting, decidedKind), frame, PELORIN_FRAME_BYTES);
    }
}

std::size_t WriteBlocks(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                        std::uint8_t* frames, LaneKernel kernel) {
    // At both tests blocksGiven is still the index of this call's first block; it moves on only
    // once neither applies.
    if (NearCut(state, blockCount)) return WriteAcrossCuts(state, samples, blockCount, kinds, frames, kernel);
    if (NearReentry(state, blockCount)) return WriteAroundReentry(state, samples, blockCount, kinds, frames, kernel);
    state.blocksGiven += blockCount;
    return WriteSearched(state, samples, blockCount, kinds, frames, kernel);
}

// Only MAX keeps anything back. Waiting frames are older than those still in the look-ahead, so
// they go out first: with 3 waiting, FlushMax writes from the fourth frame on.
std::size_t FlushBlocks(QualityState& state, std::uint8_t* frames) {
    if (state.quality != PELORIN_QUALITY_MAX) return 0;
    const std::size_t waited = FlushWaiting(state.waiting, frames);
    SettleShapedMax(state);
    return waited + FlushMax(state.max, frames + waited * PELORIN_FRAME_BYTES, state.history);
}

// Flushing on every call means MAX decides a call's last blocks without seeing the next call's. A
// stream given in pieces keeps its look-ahead through PelorinQualityEncoderWrite instead.
void EncodeBlocks(PelorinQualityEncoder& encoder, const std::int16_t* samples, std::size_t blockCount,
                  std::uint8_t* frames, BlockKinds kinds, LaneKernel kernel) {
    QualityState& state = StateOf(encoder);
    const std::size_t written = WriteBlocks(state, samples, blockCount, kinds, frames, kernel);
    FlushBlocks(state, frames + written * PELORIN_FRAME_BYTES);
}

}  // namespace pelorin::quality

using pelorin::quality::BlockKinds;
using pelorin::quality::FastestKernel;
using pelorin::quality::StateOf;

// Both arguments are checked before any state is made, so a refused start leaves the encoder as it
// was.
extern "C" int PelorinQualityEncoderStart(PelorinQualityEncoder* encoder, PelorinQuality quality, WeightingMode mode) {
    if (!pelorin::quality::KnownQuality(quality) || !pelorin::quality::KnownMode(mode)) return -1;
    pelorin::quality::QualityState& state = pelorin::quality::CreateState(*encoder);
    // The flag is stripped because WriteSearched compares bare qualities; it lives on in
    // shaping.on. HIGH with the flag gives quality HIGH, shaping on and gentle.
    state.quality = quality & ~PELORIN_QUALITY_NOISE_SHAPING;
    pelorin::quality::StartShaping(state.shaping, (quality & PELORIN_QUALITY_NOISE_SHAPING) != 0,
                                   state.quality == PELORIN_QUALITY_HIGH);
    PelorinEncoderReset(&state.reference);
    PelorinEncoderInit(&state.reference, mode);
    state.history = {0, 0};
    // Takes the history just cleared, so it must follow that line.
    pelorin::quality::StartMax(state.max, state.history);
    state.blocksGiven = 0;
    pelorin::quality::StartReentry(state.reentry);
    pelorin::quality::StartCuts(state.cuts, 0);
    state.waiting.count = 0;
    return 0;
}

// firstBlock counts from the stream's start and may not lie in the past: after 100 blocks, 100 is
// accepted and 99 refused. A new call replaces the earlier re-entry, clears its section end and
// turns cuts off, so the section end has to be set afterwards.
extern "C" int PelorinQualityEncoderSetReentry(PelorinQualityEncoder* encoder, size_t firstBlock, int16_t lastOutput,
                                               int16_t secondLastOutput) {
    if (encoder == nullptr) return -1;
    pelorin::quality::QualityState& state = StateOf(*encoder);
    if (firstBlock < state.blocksGiven) return -1;
    state.reentry.pending = true;
    state.reentry.firstBlock = firstBlock;
    state.reentry.entry = {lastOutput, secondLastOutput};
    state.reentry.sectionEnd = 0;
    state.cuts.on = false;
    return 0;
}

// Needs a pending re-entry and a section of at least one block: for firstBlock 5, an end of 5 is
// refused and 6 accepted. An accepted end is therefore never 0, the value a new re-entry leaves
// there.
extern "C" int PelorinQualityEncoderSetSectionEnd(PelorinQualityEncoder* encoder, size_t endBlock) {
    if (encoder == nullptr) return -1;
    pelorin::quality::QualityState& state = StateOf(*encoder);
    const pelorin::quality::ReentryState& reentry = state.reentry;
    if (!reentry.pending || endBlock <= reentry.firstBlock) return -1;
    state.reentry.sectionEnd = endBlock;
    return 0;
}

extern "C" void PelorinQualityEncoderBlocks(PelorinQualityEncoder* encoder, const int16_t* samples, size_t blockCount,
                                            uint8_t* frames, BlockKind kind) {
    pelorin::quality::EncodeBlocks(*encoder, samples, blockCount, frames, {nullptr, kind}, FastestKernel());
}

// Null kinds give every block PELORIN_KIND_FLAGS_00.
extern "C" void PelorinQualityEncoderBlocksWithKinds(PelorinQualityEncoder* encoder, const int16_t* samples,
                                                     size_t blockCount, uint8_t* frames, const BlockKind* kinds) {
    pelorin::quality::EncodeBlocks(*encoder, samples, blockCount, frames, {kinds, PELORIN_KIND_FLAGS_00},
                                   FastestKernel());
}

extern "C" void PelorinQualityEncoderBlock(PelorinQualityEncoder* encoder, const int16_t* samples, uint8_t* frame,
                                           BlockKind kind) {
    PelorinQualityEncoderBlocks(encoder, samples, 1, frame, kind);
}

// With MAX the count returned can differ from blockCount, so the caller must advance its frame
// pointer by the count and call the flush at the end of the stream.
extern "C" size_t PelorinQualityEncoderWrite(PelorinQualityEncoder* encoder, const int16_t* samples,
                                             size_t blockCount, const BlockKind* kinds, uint8_t* frames) {
    return pelorin::quality::WriteBlocks(StateOf(*encoder), samples, blockCount, {kinds, PELORIN_KIND_FLAGS_00},
                                         frames, FastestKernel());
}

extern "C" size_t PelorinQualityEncoderFlush(PelorinQualityEncoder* encoder, uint8_t* frames) {
    return pelorin::quality::FlushBlocks(StateOf(*encoder), frames);
}
