// The lane work of measuring an encoded stream (the pipeline's
// EncodeMeasure): decoding stretches of frames side by side, each from its
// own history, and a block's sums of squares against the samples the
// encoder was given. One table per instruction set, each in its own file
// (measure_kernel_plain.cpp, measure_kernel_sse2.cpp), chosen at run time as
// the quality encoder's kernels are (processor_features.h); every table
// gives the decoder's own samples and the same sums, which the tests hold
// to the plain one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/frame_layout.h"
#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"

namespace pelorin::measure {

// The most stretches any kernel decodes side by side.
inline constexpr std::size_t kMostChains = 16;

// Blocks of a window of frames, decoded from a history.
struct Stretch {
    std::size_t firstBlock;
    std::size_t blocks;
    std::int32_t last;  // the history it starts from
    std::int32_t secondLast;
};

struct BlockSums {
    std::uint64_t signal = 0;  // of the original samples' squares
    std::uint64_t error = 0;   // of the squares of decoded minus original
    std::uint32_t peak = 0;    // the largest difference, where a kernel keeps it a block
};

struct MeasureKernel {
    // Stretches decoded side by side, at most kMostChains.
    std::size_t chains;
    // chains stretches of equal length, from frames (block 0 of the window
    // first), each from its own history, into out at each block's place.
    void (*decodeSideBySide)(const std::uint8_t* frames, const Stretch* stretches, std::int16_t* out);
    // The sums of count samples against what they decode to, a block's
    // signal and error into each of sums (the last block's from what is left
    // of count); returns the largest difference of them all.
    std::uint32_t (*sums)(const std::int16_t* original, const std::int16_t* decoded, std::size_t count,
                          BlockSums* sums);
    // The kernel of fewer chains for windows too short to share among
    // these; null for the narrowest.
    const MeasureKernel* narrower;
};

extern const MeasureKernel kPlainMeasureKernel;

enum class MeasurePath { kPlain, kSse2 };

// The kernel for a path, or nullptr where this build or this processor lacks
// it: tests run every path.
const MeasureKernel* MeasureKernelFor(MeasurePath path);
// The fastest this processor runs, chosen on the first call.
const MeasureKernel& FastestMeasureKernel();

// The predictor's taps of a frame.
inline const PredictionTaps& TapsOf(const std::uint8_t* frame) { return PredictorTaps[UnpackHeader(frame).predictor]; }

// The steps of a frame's 28 codes; they do not depend on the history.
inline void StepsOf(const std::uint8_t* frame, std::int32_t* steps) {
    int codes[PELORIN_BLOCK_SAMPLES];
    UnpackCodes(frame, codes);
    const int shift = UnpackHeader(frame).shift;
    for (std::size_t n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) steps[n] = CodeStep(codes[n], shift);
}

// The sums the plain way, added to sums; the vector kernels finish a
// block's odd end with it.
inline void AddSums(const std::int16_t* original, const std::int16_t* decoded, std::size_t count, BlockSums& sums) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t sample = original[i];
        const std::int32_t difference = decoded[i] - sample;
        const auto miss = static_cast<std::uint32_t>(difference < 0 ? -difference : difference);
        sums.signal += static_cast<std::uint32_t>(sample * sample);
        sums.error += static_cast<std::uint64_t>(miss) * miss;
        if (miss > sums.peak) sums.peak = miss;
    }
}

}  // namespace pelorin::measure
