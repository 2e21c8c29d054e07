// What a PelorinQualityEncoder record holds. The public record is opaque
// storage of a fixed size, so that the search can change without changing
// the library's ABI; the library and its tests reach the state through
// StateOf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "high_search.h"
#include "candidate_lanes.h"
#include "max_search.h"
#include "noise_shaping.h"
#include "pelorin.h"
#include "reentry_stream.h"
#include "serial_segments.h"
#include "waiting_frames.h"

namespace pelorin::quality {

struct QualityState {
    PelorinQuality quality;
    PelorinEncoder reference;  // the weights; the histories of REFERENCE
    // HIGH and MAX: where the decoder stands after every frame written (for
    // MAX, as of the last flush: held blocks have no frames yet; and after a
    // segment's start, where its search stands, which chose the segment's
    // first frames from its lead-in's history rather than the decoder's).
    DecoderHistory history;
    MaxLookahead max;
    // The trial encodings of the block being searched, scratch that lives
    // here so that a call needs little of its thread's stack. The record is
    // only aligned for 64-bit words, so the lanes sit at the first boundary
    // they need within (LanesOf), wherever a copy of the record lies.
    unsigned char lanesStorage[sizeof(CandidateLanes) + alignof(CandidateLanes)];
    // Blocks given since the stream started, which names the re-entry block.
    std::uint64_t blocksGiven;
    ReentryState reentry;
    SerialSegments cuts;
    // MAX's frames decided ahead of their turn, before a re-entry block or at
    // a segment's start.
    WaitingFrames waiting;
    // HIGH and MAX with PELORIN_QUALITY_NOISE_SHAPING: the weighting window
    // and the errors the decided stream left.
    ShapingState shaping;
};

// Copying a record copies the stream: the state is plain data.
static_assert(std::is_trivially_copyable_v<QualityState>);
static_assert(sizeof(QualityState) <= sizeof(PelorinQualityEncoder),
              "the quality encoder's state outgrew PELORIN_QUALITY_ENCODER_BYTES");
static_assert(alignof(QualityState) <= alignof(PelorinQualityEncoder),
              "the record's storage is not aligned for the quality encoder's state");
static_assert(sizeof(PelorinQualityEncoder) == PELORIN_QUALITY_ENCODER_BYTES);

// The state's lanes, for the length of one call: their contents do not
// outlast it.
inline CandidateLanes& LanesOf(QualityState& state) {
    void* storage = state.lanesStorage;
    std::size_t space = sizeof state.lanesStorage;
    return *new (std::align(alignof(CandidateLanes), sizeof(CandidateLanes), storage, space)) CandidateLanes;
}

// Begins the state's lifetime in a record; the fields are then set by the caller.
inline QualityState& CreateState(PelorinQualityEncoder& encoder) { return *new (encoder.opaque) QualityState; }

// The state of a record that PelorinQualityEncoderStart has started.
inline QualityState& StateOf(PelorinQualityEncoder& encoder) {
    return *std::launder(reinterpret_cast<QualityState*>(encoder.opaque));
}
inline const QualityState& StateOf(const PelorinQualityEncoder& encoder) {
    return *std::launder(reinterpret_cast<const QualityState*>(encoder.opaque));
}

}  // namespace pelorin::quality
