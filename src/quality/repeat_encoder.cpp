// A whole sound with a repeated section: the history that ends the section
// depends on the frames, and the frames of the section's first blocks on
// that history, so the sound is encoded until the two agree. Whether the
// section's end is steered toward its start is decided by what a player
// that repeats the section hears.
#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "max_search.h"
#include "quality_encoder.h"
#include "quality_state.h"
#include "reentry_search.h"

namespace pelorin::quality {
namespace {

// Blocks given to the encoder at a time while a pass is decoded: the frames
// they decide are decoded at once from a small buffer.
constexpr std::size_t kPassChunk = 48;

// One way of encoding the sound: its re-entry history, if any, and whether
// the section's end is steered.
struct RepeatPlan {
    const DecoderHistory* entry;
    bool steered;
};

struct Sound {
    PelorinQuality quality;
    WeightingMode mode;
    const std::int16_t* samples;
    std::size_t blockCount;
    std::size_t firstBlock;
    std::size_t endBlock;
};

void Start(PelorinQualityEncoder& encoder, const Sound& sound, const RepeatPlan& plan) {
    PelorinQualityEncoderStart(&encoder, sound.quality, sound.mode);
    if (plan.entry == nullptr) return;
    PelorinQualityEncoderSetReentry(&encoder, sound.firstBlock, static_cast<std::int16_t>(plan.entry->last),
                                    static_cast<std::int16_t>(plan.entry->secondLast));
    if (plan.steered) PelorinQualityEncoderSetSectionEnd(&encoder, sound.endBlock);
}

std::int64_t SquaredError(const std::int16_t* decoded, const std::int16_t* input) {
    std::int64_t error = 0;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int64_t difference = decoded[n] - input[n];
        error += difference * difference;
    }
    return error;
}

// What one pass leaves: the history that ends the section and, when the
// pass is measured, the squared error a player hears over the first pass to
// just after the section and one repeat of it (its first blocks, which the
// re-entry may change, decoded again from the section's end).
struct PassResult {
    DecoderHistory sectionEnd;
    double heardError;
};

// Encodes the sound to its section's end, or a little further when measure
// is set, decoding the frames as they are decided from a buffer of the pass's
// own, with every header written: the caller's frames are not touched.
PassResult RunPass(PelorinQualityEncoder& encoder, const Sound& sound, const RepeatPlan& plan, bool measure) {
    Start(encoder, sound, plan);
    // Measured, the pass goes on a few blocks past the section, which follow
    // a steered end; beyond them neither plan differs but by chance.
    const std::size_t needed = measure ? std::min<std::size_t>(sound.blockCount, sound.endBlock + kDualBlockLimit)
                                       : sound.endBlock;
    const std::size_t seamBlocks = std::min<std::size_t>(kDualBlockLimit, sound.endBlock - sound.firstBlock);
    std::uint8_t seamFrames[kDualBlockLimit][PELORIN_FRAME_BYTES];
    std::uint8_t frames[(kPassChunk + kMaxHeldBlocks + 1) * PELORIN_FRAME_BYTES];
    std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    PassResult result{{0, 0}, 0.0};
    std::int64_t error = 0;
    std::size_t given = 0;
    std::size_t block = 0;  // frames decoded
    while (block < needed) {
        std::size_t written;
        if (given < sound.blockCount) {
            const std::size_t count = std::min(kPassChunk, sound.blockCount - given);
            written = PelorinQualityEncoderWrite(&encoder, sound.samples + given * PELORIN_BLOCK_SAMPLES, count, nullptr,
                                                 frames);
            given += count;
        } else {
            written = PelorinQualityEncoderFlush(&encoder, frames);
        }
        for (std::size_t i = 0; i < written && block < needed; ++i, ++block) {
            const std::uint8_t* frame = frames + i * PELORIN_FRAME_BYTES;
            PelorinDecodeFrame(&decoder, frame, decoded, nullptr);
            const std::int64_t blockError = SquaredError(decoded, sound.samples + block * PELORIN_BLOCK_SAMPLES);
            // The section after the blocks the jump changes is heard again
            // on the repeat as on the first pass.
            const bool repeated = block >= sound.firstBlock + seamBlocks && block < sound.endBlock;
            error += repeated ? 2 * blockError : blockError;
            if (block >= sound.firstBlock && block < sound.firstBlock + seamBlocks) {
                std::memcpy(seamFrames[block - sound.firstBlock], frame, PELORIN_FRAME_BYTES);
            }
            if (block + 1 == sound.endBlock) result.sectionEnd = {decoder.lastOutput, decoder.secondLastOutput};
        }
    }
    PelorinDecoder jumped{result.sectionEnd.last, result.sectionEnd.secondLast, {0, 0}};
    for (std::size_t k = 0; k < seamBlocks; ++k) {
        PelorinDecodeFrame(&jumped, seamFrames[k], decoded, nullptr);
        error += SquaredError(decoded, sound.samples + (sound.firstBlock + k) * PELORIN_BLOCK_SAMPLES);
    }
    result.heardError = static_cast<double>(error);
    return result;
}

// The re-entry history for a plan, from the one a plain pass ends the
// section with: passes until the history that ends the section reproduces
// itself. The blocks after a re-entry may end the section
// elsewhere; where no history reproduces itself within the passes, the one
// whose section ended closest to it is kept.
DecoderHistory FindEntry(PelorinQualityEncoder& encoder, const Sound& sound, const DecoderHistory& plain,
                         bool steered) {
    DecoderHistory entry = plain;
    DecoderHistory kept = entry;
    double keptMiss = kInfinity;
    for (int pass = 1; pass < PELORIN_QUALITY_REPEAT_PASSES; ++pass) {
        const DecoderHistory found = RunPass(encoder, sound, {&entry, steered}, false).sectionEnd;
        const double missLast = found.last - entry.last;
        const double missSecondLast = found.secondLast - entry.secondLast;
        const double miss = missLast * missLast + missSecondLast * missSecondLast;
        if (miss < keptMiss) {
            kept = entry;
            keptMiss = miss;
        }
        if (miss == 0.0) break;
        entry = found;
    }
    return kept;
}

}  // namespace
}  // namespace pelorin::quality

extern "C" int PelorinQualityEncodeRepeat(PelorinQuality quality, WeightingMode mode, const int16_t* samples,
                                          size_t blockCount, const BlockKind* kinds, size_t firstBlock,
                                          size_t endBlock, uint8_t* frames) {
    using namespace pelorin::quality;
    PelorinQualityEncoder encoder;
    if (PelorinQualityEncoderStart(&encoder, quality, mode) != 0) return -1;
    if (firstBlock >= endBlock || endBlock > blockCount) return -1;
    const Sound sound{quality, mode, samples, blockCount, firstBlock, endBlock};
    RepeatPlan plan{nullptr, false};
    DecoderHistory entries[2];  // without and with the section's end steered
    if (quality != PELORIN_QUALITY_REFERENCE) {  // where the re-entry changes nothing
        // Steering moves the section's own discontinuity into its last two
        // samples: the cheaper where the loop point meets its start, the
        // dearer where it jumps. The plan the player hears better is kept.
        const DecoderHistory plain = RunPass(encoder, sound, {nullptr, false}, false).sectionEnd;
        double heard[2];
        for (int steered = 0; steered < 2; ++steered) {
            entries[steered] = FindEntry(encoder, sound, plain, steered == 1);
            heard[steered] = RunPass(encoder, sound, {&entries[steered], steered == 1}, true).heardError;
        }
        const int best = heard[1] < heard[0] ? 1 : 0;
        plan = {&entries[best], best == 1};
    }
    Start(encoder, sound, plan);
    EncodeBlocks(encoder, samples, blockCount, frames, {kinds, PELORIN_KIND_FLAGS_00}, FastestKernel());
    return 0;
}
