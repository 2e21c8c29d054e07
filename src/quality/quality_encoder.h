// The quality encoder behind the public calls, with the lane kernel as an
// argument so that tests can run every kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "candidate_lanes.h"
#include "pelorin.h"

namespace pelorin::quality {

struct QualityState;

// The block kinds of one call: the same for every block, or one per block.
// The kind only ever reaches the packing of a frame, never the search.
struct BlockKinds {
    const BlockKind* each = nullptr;
    BlockKind all = PELORIN_KIND_FLAGS_00;
    BlockKind operator[](std::size_t block) const { return each != nullptr ? each[block] : all; }
    BlockKinds From(std::size_t block) const { return {each != nullptr ? each + block : nullptr, all}; }
};

// The search of the state's quality over blocks that meet no re-entry:
// returns the number of frames written. The caller counts the blocks given.
std::size_t WriteSearched(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                          std::uint8_t* frames, LaneKernel kernel);

// MAX's search, plain or shaped, over blocks that meet no cut: returns the
// frames written.
std::size_t SearchMax(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                      std::uint8_t* frames, LaneKernel kernel);

// One MAX block searched while frames wait: the frame it decides, if any,
// waits too.
void SearchBehindWaiting(QualityState& state, const std::int16_t samples[PELORIN_BLOCK_SAMPLES], BlockKinds kinds,
                         LaneKernel kernel);

// PelorinQualityEncoderWrite with a given kernel: returns the number of
// frames written.
std::size_t WriteBlocks(QualityState& state, const std::int16_t* samples, std::size_t blockCount, BlockKinds kinds,
                        std::uint8_t* frames, LaneKernel kernel);

// PelorinQualityEncoderFlush.
std::size_t FlushBlocks(QualityState& state, std::uint8_t* frames);

// PelorinQualityEncoderBlocks with a given kernel: WriteBlocks, then
// FlushBlocks into the frames that follow.
void EncodeBlocks(PelorinQualityEncoder& encoder, const std::int16_t* samples, std::size_t blockCount,
                  std::uint8_t* frames, BlockKinds kinds, LaneKernel kernel);

// PelorinQualityEncodeSegment with a started state and a given kernel: the
// lead blocks before samples are searched, their frames dropped.
void EncodeSegment(QualityState& state, const std::int16_t* samples, std::size_t lead, std::size_t blockCount,
                   const BlockKind* kinds, std::uint8_t* frames, LaneKernel kernel);

}  // namespace pelorin::quality
