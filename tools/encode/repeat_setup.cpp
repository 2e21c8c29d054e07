/*
 * Turns the repeat that the command or the file's own loop asks for into a checked plan, and that
 * plan into encoder options. PlanFileRepeat comes first: it picks the section in source samples,
 * has PlanRepeat place it in the stream and CheckAlignment refuse a resampling out of bounds.
 * OptionsWithRepeat then takes the plan, marks the section's first and last blocks and, except at
 * reference quality, has FindReentry go through the sound ahead of the encoding to settle how the
 * section is re-entered.
 */
#include "repeat_setup.h"

#include "pipeline/core/manifest.h"
#include "pipeline/core/stream_bounds.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <tuple>

namespace pelorin::tool {
namespace {

std::string Span(std::int64_t start, std::int64_t end) {
    return std::to_string(start) + ":" + std::to_string(end);
}

}  // namespace

// An explicit --repeat wins over a loop in the file, which counts only while fileRepeats is set. A
// loop the reader could not offer is an error, not silence, so the user learns that the file's
// repeat would be lost. No repeat at all gives nullopt.
std::optional<RepeatPlan> PlanFileRepeat(const EncodeCommand& command, const std::string& path,
                                         const pipeline::SoundReader& reader) {
    std::int64_t start = 0, end = 0;
    std::string named;
    if (command.repeat) {
        start = command.repeat->start.SampleAt(reader.Rate());
        end = command.repeat->end.SampleAt(reader.Rate());
        named = "--repeat " + command.repeat->start.text + ":" + command.repeat->end.text;
        if (end <= start) {
            throw pipeline::FileError(path, named + " is samples " + Span(start, end) + " at " + std::to_string(reader.Rate()) +
                                      " Hz, which holds no samples: END must come after START");
        }
    } else if (command.fileRepeats && reader.Loop()) {
        std::tie(start, end) = *reader.Loop();
        named = "the loop the file carries (samples " + Span(start, end) + ")";
    } else if (command.fileRepeats && !reader.LoopProblem().empty()) {
        throw pipeline::FileError(path, reader.LoopProblem() + "; --no-repeat ignores it, --repeat START:END names another");
    } else {
        return std::nullopt;
    }
    // Must come before the planning below, which dereferences the kinds.
    if (!command.repeatKinds) {
        throw pipeline::FileError(path, named + " is to be repeated, but no --repeat-kinds FIRST,LAST gives the kinds that mark "
                                      "it for your player; give them, or --no-repeat to ignore the file's loops");
    }
    // END is exclusive: in a sound of 1000 samples, 1000 is accepted and 1001 refused. When the
    // reader gives no length, the section passes here unchecked, and FindReentry can still find
    // the sound too short.
    if (const std::optional<std::int64_t> frames = reader.Frames(); frames && end > *frames) {
        const std::string remedy = command.repeat ? "" : "; --no-repeat ignores it";
        throw pipeline::FileError(path, named + " ends past the sound's end: it has " + std::to_string(*frames) +
                                  " samples, and END is the sample after the last one repeated" + remedy);
    }
    const RepeatPlan plan = PlanRepeat(start, end, reader.Rate(), command.rate, command.alignRepeat,
                                       command.repeatKinds->first, command.repeatKinds->second);
    CheckAlignment(plan, path);
    return plan;
}

// Dividing the stream's rate by alignRatio gives back the rate before alignment. A section of 980
// samples at 44100 Hz stretched to 1000 has a stream rate of 45000 Hz, and the message says "44100
// Hz to 45000 Hz".
void CheckAlignment(const RepeatPlan& plan, const std::string& path) {
    const double ratio = plan.section.alignRatio;
    const std::string change = std::to_string(static_cast<long long>(std::llround(plan.streamRate / ratio))) +
                               " Hz to " + std::to_string(std::llround(plan.streamRate)) + " Hz";
    // PlanRepeat makes a section at least one block long, so one shorter than half a block is
    // stretched by more than 2. From half a block up, rounding keeps the factor above 2/3 and at
    // most 2.
    if (ratio > kLargestAlignment || ratio < 1 / kLargestAlignment) {
        char factor[32];
        std::snprintf(factor, sizeof factor, "%.2f", ratio);
        throw pipeline::FileError(path, std::string("--align-repeat would resample by a factor of ") + factor + " (" + change +
                                  ") to make the repeated section whole blocks; it takes a section of at least " +
                                  std::to_string(PELORIN_BLOCK_SAMPLES / 2) + " samples at the encoded rate");
    }
    // Compared as whole Hz, the same rounding the message shows.
    if (std::llround(plan.streamRate) > pipeline::kHighestRate || std::llround(plan.streamRate) < pipeline::kLowestRate) {
        throw pipeline::FileError(path, "--align-repeat would resample " + change + ", outside the " +
                                  std::to_string(pipeline::kLowestRate) + " to " + std::to_string(pipeline::kHighestRate) +
                                  " Hz a frame file's manifest may give");
    }
}

pipeline::FileError SectionPastTheEnd(const pipeline::RepeatSection& section, const std::string& path) {
    return pipeline::FileError(path, "the repeated section ends past the sound's end: its last block is block " +
                               std::to_string(section.endBlock - 1) + ", which the sound does not reach");
}

void AddRepeatMarks(const pipeline::RepeatSection& section, std::vector<pipeline::KindMark>& marks) {
    marks.push_back({section.firstBlock, static_cast<BlockKind>(section.firstKind),
                     "--repeat-kinds (the repeated section's first block)"});
    // endBlock is exclusive, hence the step back. In a section of one block both marks name the
    // same block, the last kind's after the first's.
    marks.push_back({section.endBlock - 1, static_cast<BlockKind>(section.lastKind),
                     "--repeat-kinds (the repeated section's last block)"});
}

std::optional<pipeline::Reentry> FindReentry(const pipeline::EncodeOptions& options, const pipeline::RepeatSection& section,
                                   const PassInput& input) {
    RepeatSource source(input, section.endBlock);
    const PelorinRepeatSource callbacks = source.Callbacks();
    PelorinRepeatPlan plan;
    const int status = PelorinQualityPlanRepeat(pipeline::SearchedQuality(options), options.mode, section.firstBlock, section.endBlock,
                                                &callbacks, &plan);
    // Asked before the status is looked at, so that a failure met while supplying the sound is
    // reported as itself and not as a refusal by the encoder.
    source.ThrowIfFailed();
    if (status == -2) throw SectionPastTheEnd(section, input.path);
    if (status != 0) {
        throw std::invalid_argument("the encoder refused to plan a repeat of blocks " +
                                    Span(static_cast<std::int64_t>(section.firstBlock),
                                         static_cast<std::int64_t>(section.endBlock)));
    }
    if (plan.reenter == 0) return std::nullopt;
    pipeline::Reentry reentry{section.firstBlock, plan.lastOutput, plan.secondLastOutput, std::nullopt};
    // Without steering, steeredEnd stays empty and only the two last outputs are passed on.
    if (plan.steer != 0) reentry.steeredEnd = section.endBlock;
    return reentry;
}

pipeline::EncodeOptions OptionsWithRepeat(const EncodeCommand& command, const std::string& path, const RepeatPlan& plan,
                                const pipeline::StreamSettings& settings, BlockCounter& blocks) {
    pipeline::EncodeOptions options = command.encode;
    AddRepeatMarks(plan.section, options.kinds);
    // The marks are all that reference quality needs, so it returns before the test for a regular
    // file and can take a pipe.
    if (command.encode.quality == PELORIN_QUALITY_REFERENCE) return options;
    if (!pipeline::RegularFileSize(path)) {
        throw pipeline::FileError(path, "a repeated section at high and max reads the sound more than once, which "
                              "standard input or a pipe cannot give; give a file, or use --quality reference");
    }
    options.segmented = false;
    // Each call opens the file afresh, so that a pass can start from the beginning. The lambda
    // holds path by reference, so input must not outlive this call.
    const PassInput input{[&] { return std::make_unique<pipeline::SoundReader>(path); }, settings, path, &blocks};
    options.reentry = FindReentry(options, plan.section, input);
    return options;
}

}  // namespace pelorin::tool
