/*
 * Works out where a repeated section of the source lands in the encoded stream, in samples and in
 * blocks, and words the messages about it. PlanRepeat does all the placing; MisalignmentProblem
 * and AlignmentNote only read the plan it returns, so the source positions are rounded in one
 * place. A section's end is exclusive, in samples and in blocks alike.
 */
#include "repeat_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pelorin::tool {
namespace {

constexpr auto kBlock = static_cast<std::int64_t>(PELORIN_BLOCK_SAMPLES);

std::string Hz(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f Hz", rate);
    return text;
}

}  // namespace

// sourceEnd must lie above sourceStart: with align, the section's length is a divisor.
RepeatPlan PlanRepeat(std::int64_t sourceStart, std::int64_t sourceEnd, int sourceRate, int targetRate, bool align,
                      BlockKind firstKind, BlockKind lastKind) {
    RepeatPlan plan;
    const double rateRatio = targetRate == 0 ? 1.0 : static_cast<double>(targetRate) / sourceRate;
    const auto sourceLength = static_cast<double>(sourceEnd - sourceStart);
    pipeline::RepeatSection& section = plan.section;
    section.firstKind = firstKind;
    section.lastKind = lastKind;
    if (align) {
        // With blocks of 100 samples, say, and no rate change, source samples 1030 to 2010 are 980
        // long and round to 10 blocks: the ratio is 1000/980, the start lands on 1051, 49 zeros
        // move it to 1100, and the end is 2100.
        const std::int64_t blocks =
            std::max<std::int64_t>(1, std::llround(sourceLength * rateRatio / static_cast<double>(kBlock)));
        plan.ratio = static_cast<double>(blocks * kBlock) / sourceLength;
        const std::int64_t start = std::llround(static_cast<double>(sourceStart) * plan.ratio);
        // The outer remainder turns a whole block of zeros into none when the start is already on
        // a boundary.
        section.leadingZeros = static_cast<std::size_t>((kBlock - start % kBlock) % kBlock);
        section.startSample = start + static_cast<std::int64_t>(section.leadingZeros);
        // Counted from the start, not rounded from sourceEnd, so that the length is exactly whole
        // blocks.
        section.endSample = section.startSample + blocks * kBlock;
        section.alignRatio = plan.ratio / rateRatio;
    } else {
        plan.ratio = rateRatio;
        section.startSample = std::llround(static_cast<double>(sourceStart) * plan.ratio);
        // A short section at a lower rate could round to nothing: at ratio 0.25, source samples 10
        // and 11 both give 3, so the end becomes 4.
        section.endSample = std::max<std::int64_t>(section.startSample + 1, std::llround(static_cast<double>(sourceEnd) * plan.ratio));
    }
    plan.sourceRate = sourceRate;
    plan.streamRate = sourceRate * plan.ratio;
    section.firstBlock = static_cast<std::size_t>(section.startSample / kBlock);
    // Rounded up, so that a last block the section only partly fills still counts.
    section.endBlock = static_cast<std::size_t>((section.endSample + kBlock - 1) / kBlock);
    return plan;
}

std::string MisalignmentProblem(const RepeatPlan& plan) {
    const pipeline::RepeatSection& section = plan.section;
    const std::int64_t length = section.endSample - section.startSample;
    const bool wholeBlocks = length % kBlock == 0;
    const bool onBoundary = section.startSample % kBlock == 0;
    if (wholeBlocks && onBoundary) return "";
    std::string problem = "the repeated section (stream samples " + std::to_string(section.startSample) + " to " +
                          std::to_string(section.endSample) + ", " + std::to_string(length) + " samples) ";
    if (!onBoundary) problem += "starts inside block " + std::to_string(section.firstBlock);
    if (!onBoundary && !wholeBlocks) problem += " and ";
    if (!wholeBlocks) {
        // The rates at which the same stretch of sound is whole blocks long.
        const double perSample = plan.streamRate / static_cast<double>(length);
        // With blocks of 100 samples, say, a length of 980 at 44100 Hz gives 45 Hz per sample, so
        // 40500.00 Hz or 45000.00 Hz. Below one block this is 0, and only the higher rate is
        // named.
        const std::int64_t below = length / kBlock * kBlock;
        problem += "is not a whole number of blocks of " + std::to_string(kBlock) + "; it is whole blocks at ";
        if (below > 0) problem += Hz(perSample * static_cast<double>(below)) + " or ";
        problem += Hz(perSample * static_cast<double>(below + kBlock));
    }
    return problem + ", so it cannot repeat exactly; --align-repeat resamples it to whole blocks on a boundary";
}

std::string AlignmentNote(const RepeatPlan& plan) {
    const pipeline::RepeatSection& section = plan.section;
    const std::string where = "the repeated section is blocks " + std::to_string(section.firstBlock) + " to " +
                              std::to_string(section.endBlock - 1) + " (samples " +
                              std::to_string(section.startSample) + " to " + std::to_string(section.endSample) + ")";
    if (plan.ratio == 1 && section.leadingZeros == 0) return "--align-repeat: nothing to do: " + where;
    const std::string rate = plan.ratio == 1 ? "kept " + std::to_string(plan.sourceRate) + " Hz"
                                             : "resampled " + std::to_string(plan.sourceRate) + " Hz to " +
                                                   Hz(plan.streamRate);
    return "--align-repeat: " + rate + " and put " + std::to_string(section.leadingZeros) +
           " zeros before the sound: " + where;
}

}  // namespace pelorin::tool
