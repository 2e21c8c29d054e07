// Noise shaping for HIGH and MAX: the weighting filter their searches
// minimise the error through, so that the coding noise follows what the
// signal masks (masking_threshold.h) rather than lying flat under every
// band. The filter follows the samples alone: an exponentially fading
// window over the blocks since the stream (or a segment's lead-in) started,
// ending with the block being searched, so that any chunking of a stream,
// and a segment's own encoder after its lead-in, find the same filter.
//
// Everything that decides a frame here is + - * / and sqrt in IEEE double,
// in a fixed order, or whole numbers; the constants are literal tables.
#pragma once

#include <cstdint>

#include "pelorin.h"

namespace pelorin::quality {

inline constexpr int kShapingOrder = 16;  // of the envelope's predictor, and taps of the weighting
// The weighting's taps are whole numbers over this scale, so that the
// search's filter runs in integers.
inline constexpr int kShapingTapBits = 12;

// The signal's recent spectrum, as the autocorrelation of its samples under
// a window that fades block by block.
struct ShapingAnalysis {
    double correlation[kShapingOrder + 1];
    std::int16_t recent[kShapingOrder];  // the last samples seen, the latest last
};

// The weighted error at a sample is the error plus taps[k - 1] / 2^12 times
// the error k samples before, k = 1 to kShapingOrder: W(z) = B(z), B the
// error filter of an all-pole fit to the spectrum the noise should take.
struct ShapingFilter {
    std::int32_t taps[kShapingOrder];
};

// The errors (input minus decoded output) of the last samples the stream
// decoded, the latest first: what the weighting filter of the next sample
// reads.
struct ShapingErrors {
    std::int32_t recent[kShapingOrder];
};

// Blocks that share a filter: the envelope changes little over 448 samples
// (10 ms at 44.1 kHz); a refit every 8 blocks gained 0.005 of grade for a
// sixth of high's time. HIGH refits half as often, to stay at half the
// speed of its plain search, for 0.01 of grade.
inline constexpr std::uint32_t kFilterBlocks = 16;
inline constexpr std::uint32_t kGentleFilterBlocks = 32;

struct ShapingState {
    bool on;
    // HIGH: its search codes the plain choice's pair, whose step the
    // feedback of a deep weighting drives into clipping, so its noise keeps
    // closer to white; and its filter is refitted less often.
    bool gentle;
    std::uint32_t blocksSeen;  // since the window started
    ShapingAnalysis analysis;
    ShapingFilter filter;
    ShapingErrors errors;  // of the stream as decided so far
};

// Shaping on or off, its window empty and its stream without errors: the
// start of a stream or of a segment's lead-in.
void StartShaping(ShapingState& shaping, bool on, bool gentle);

// The block joins the window, and the filter becomes the block's own.
void ObserveBlock(ShapingState& shaping, const std::int16_t samples[PELORIN_BLOCK_SAMPLES]);

// The filter that a window's correlation gives (flat for silence and very
// quiet sound).
void FilterFor(const ShapingAnalysis& analysis, bool gentle, ShapingFilter& filter);

}  // namespace pelorin::quality
