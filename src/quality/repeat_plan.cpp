// The history that ends a repeated section depends on the frames, and the
// frames of the section's first blocks on that history, so the sound is
// encoded until the two agree. Whether the section's end is steered toward
// its start is decided by what a player that repeats the section hears.
// Every pass reads the sound again from the host, which need not hold it.
#include "repeat_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "candidate_lanes.h"
#include "pass_reader.h"
#include "quality_state.h"
#include "reentry_search.h"

namespace pelorin::quality {
namespace {

enum class PassStatus { kDone, kSourceFailed, kSoundTooShort };

int StatusCode(PassStatus status) { return status == PassStatus::kSoundTooShort ? -2 : -1; }

struct Section {
    PelorinQuality quality;
    WeightingMode mode;
    std::size_t firstBlock;
    std::size_t endBlock;
};

std::int64_t SquaredError(const std::int16_t* decoded, const std::int16_t* input) {
    std::int64_t error = 0;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int64_t difference = decoded[n] - input[n];
        error += difference * difference;
    }
    return error;
}

PelorinRepeatPlan PlanOf(const DecoderHistory& entry, bool steered) {
    return {1, static_cast<std::int16_t>(entry.last), static_cast<std::int16_t>(entry.secondLast), steered ? 1 : 0};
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
// is set, decoding the frames as they are decided.
PassStatus RunPass(PelorinQualityEncoder& encoder, PassReader& reader, const Section& section,
                   const PelorinRepeatPlan& plan, bool measure, PassResult& result) {
    StartPlanned(encoder, section.quality, section.mode, section.firstBlock, section.endBlock, plan);
    if (!reader.Rewind()) return PassStatus::kSourceFailed;
    // Measured, the pass goes on a few blocks past the section, which follow
    // a steered end; beyond them neither plan differs but by chance.
    const std::size_t needed = measure ? section.endBlock + kDualBlockLimit : section.endBlock;
    const std::size_t seamBlocks = std::min<std::size_t>(kDualBlockLimit, section.endBlock - section.firstBlock);
    std::uint8_t seamFrames[kDualBlockLimit][PELORIN_FRAME_BYTES];
    std::int16_t seamInput[kDualBlockLimit][PELORIN_BLOCK_SAMPLES];
    std::uint8_t frames[kWindowBlocks * PELORIN_FRAME_BYTES];
    std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    result = {{0, 0}, 0.0};
    std::int64_t error = 0;
    std::size_t given = 0;
    std::size_t block = 0;  // frames decoded
    bool flushed = false;
    while (block < needed) {
        std::size_t count = 0;
        if (!reader.Ended()) {
            const std::ptrdiff_t got = reader.Read(block);
            if (got < 0) return PassStatus::kSourceFailed;
            count = static_cast<std::size_t>(got);
        }
        std::size_t written;
        if (count > 0) {
            written = PelorinQualityEncoderWrite(&encoder, reader.Block(given), count, nullptr, frames);
            given += count;
        } else if (!flushed) {
            written = PelorinQualityEncoderFlush(&encoder, frames);
            flushed = true;
        } else {
            break;  // the sound ended before the blocks a measure would take
        }
        for (std::size_t i = 0; i < written && block < needed; ++i, ++block) {
            const std::uint8_t* frame = frames + i * PELORIN_FRAME_BYTES;
            const std::int16_t* input = reader.Block(block);
            PelorinDecodeFrame(&decoder, frame, decoded, nullptr);
            const std::int64_t blockError = SquaredError(decoded, input);
            // The section after the blocks the jump changes is heard again
            // on the repeat as on the first pass.
            const bool repeated = block >= section.firstBlock + seamBlocks && block < section.endBlock;
            error += repeated ? 2 * blockError : blockError;
            if (block >= section.firstBlock && block < section.firstBlock + seamBlocks) {
                std::memcpy(seamFrames[block - section.firstBlock], frame, PELORIN_FRAME_BYTES);
                std::memcpy(seamInput[block - section.firstBlock], input, sizeof seamInput[0]);
            }
            if (block + 1 == section.endBlock) result.sectionEnd = {decoder.lastOutput, decoder.secondLastOutput};
        }
    }
    if (block < section.endBlock) return PassStatus::kSoundTooShort;
    PelorinDecoder jumped{result.sectionEnd.last, result.sectionEnd.secondLast, {0, 0}};
    for (std::size_t k = 0; k < seamBlocks; ++k) {
        PelorinDecodeFrame(&jumped, seamFrames[k], decoded, nullptr);
        error += SquaredError(decoded, seamInput[k]);
    }
    result.heardError = static_cast<double>(error);
    return PassStatus::kDone;
}

// The re-entry history for a plan, from the one a plain pass ends the
// section with: passes until the history that ends the section reproduces
// itself. The blocks after a re-entry may end the section
// elsewhere; where no history reproduces itself within the passes, the one
// whose section ended closest to it is kept.
PassStatus FindEntry(PelorinQualityEncoder& encoder, PassReader& reader, const Section& section,
                     const DecoderHistory& plain, bool steered, DecoderHistory& kept) {
    DecoderHistory entry = plain;
    kept = entry;
    double keptMiss = kInfinity;
    for (int pass = 1; pass < PELORIN_QUALITY_REPEAT_PASSES; ++pass) {
        PassResult found;
        const PassStatus status = RunPass(encoder, reader, section, PlanOf(entry, steered), false, found);
        if (status != PassStatus::kDone) return status;
        const double missLast = found.sectionEnd.last - entry.last;
        const double missSecondLast = found.sectionEnd.secondLast - entry.secondLast;
        const double miss = missLast * missLast + missSecondLast * missSecondLast;
        if (miss < keptMiss) {
            kept = entry;
            keptMiss = miss;
        }
        if (miss == 0.0) break;
        entry = found.sectionEnd;
    }
    return PassStatus::kDone;
}

}  // namespace

void StartPlanned(PelorinQualityEncoder& encoder, PelorinQuality quality, WeightingMode mode, std::size_t firstBlock,
                  std::size_t endBlock, const PelorinRepeatPlan& plan) {
    PelorinQualityEncoderStart(&encoder, quality, mode);
    // Every pass, the plain one too, is the serial pass that the encode with
    // a re-entry is: segments know nothing of a re-entry.
    StateOf(encoder).cuts.on = false;
    if (plan.reenter == 0) return;
    PelorinQualityEncoderSetReentry(&encoder, firstBlock, plan.lastOutput, plan.secondLastOutput);
    if (plan.steer != 0) PelorinQualityEncoderSetSectionEnd(&encoder, endBlock);
}

}  // namespace pelorin::quality

extern "C" int PelorinQualityPlanRepeat(PelorinQuality quality, WeightingMode mode, size_t firstBlock,
                                        size_t endBlock, const PelorinRepeatSource* source, PelorinRepeatPlan* plan) {
    using namespace pelorin::quality;
    PelorinQualityEncoder encoder;
    if (PelorinQualityEncoderStart(&encoder, quality, mode) != 0) return -1;
    if (firstBlock >= endBlock || source == nullptr || source->rewind == nullptr || source->read == nullptr ||
        plan == nullptr) {
        return -1;
    }
    if (quality == PELORIN_QUALITY_REFERENCE) {  // where the re-entry changes nothing
        *plan = {0, 0, 0, 0};
        return 0;
    }
    const Section section{quality, mode, firstBlock, endBlock};
    PassReader reader(*source);
    // Steering moves the section's own discontinuity into its last two
    // samples: the cheaper where the loop point meets its start, the
    // dearer where it jumps. The plan the player hears better is kept.
    PassResult plain;
    PassStatus status = RunPass(encoder, reader, section, {0, 0, 0, 0}, false, plain);
    if (status != PassStatus::kDone) return StatusCode(status);
    DecoderHistory entries[2];  // without and with the section's end steered
    double heard[2];
    for (int steered = 0; steered < 2; ++steered) {
        status = FindEntry(encoder, reader, section, plain.sectionEnd, steered == 1, entries[steered]);
        PassResult measured;
        if (status == PassStatus::kDone) {
            status = RunPass(encoder, reader, section, PlanOf(entries[steered], steered == 1), true, measured);
        }
        if (status != PassStatus::kDone) return StatusCode(status);
        heard[steered] = measured.heardError;
    }
    const int best = heard[1] < heard[0] ? 1 : 0;
    *plan = PlanOf(entries[best], best == 1);
    return 0;
}
