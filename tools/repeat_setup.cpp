/*
 * Turns a repeat from the command line, or the loop a file carries, into a plan, and the plan into
 * encode options. PlanFileRepeat checks the section against the sound, and OptionsWithRepeat then
 * adds the kind marks. Except at reference quality, it also calls FindReentry, which feeds the
 * history found by one ReentryPass into the next. Each pass opens the input anew and stops early
 * by throwing SectionDecoded out of the frame sink.
 */
#include "repeat_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <tuple>

#include "gain.h"
#include "seam_probe.h"

namespace pelorin::tool {
namespace {

// Thrown by a pass's frame sink once the section's end is decoded: the
// rest of the sound does not change the history found.
struct SectionDecoded {};

// Only a file can be read more than once.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return path != kStandardStream && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Span(std::int64_t start, std::int64_t end) {
    return std::to_string(start) + ":" + std::to_string(end);
}

// Encodes the sound once, with the frames going only to the probe, and returns the history the
// probe finds at the section's end. The throw from the sink and a normal end of input both lead to
// the check after the try, where a missing reentry point means the sound was too short.
Reentry ReentryPass(const EncodeOptions& options, const RepeatSection& section, const PassInput& input) {
    // A pass ends with the section's last block.
    const auto sectionBlocks = static_cast<std::int64_t>(section.endBlock);
    std::int64_t counted = 0;
    if (input.blocks != nullptr) input.blocks->AddTotal(sectionBlocks);
    SeamProbe probe(section);
    ChannelEncoder encoder(options, input.path, [&](std::span<const std::uint8_t> frames) {
        probe.Frames(frames);
        // One call may bring frames beyond the section. With 100 section blocks, 96 counted and 8
        // frames given, only 4 are added, so a pass never reports more blocks than it added to the
        // total.
        const auto decided = std::min(static_cast<std::int64_t>(frames.size() / PELORIN_FRAME_BYTES),
                                      sectionBlocks - counted);
        counted += decided;
        if (input.blocks != nullptr) input.blocks->AddDone(decided);
        if (probe.ReentryPoint()) throw SectionDecoded{};
    });
    const std::unique_ptr<SoundReader> reader = input.open();
    Gain gain(input.gainDb);
    try {
        StreamInput(*reader, input.picker, input.shape, input.path, [&](std::span<const std::int16_t> given) {
            const std::span<const std::int16_t> samples = gain.Apply(given);
            // The probe gets the samples before the encoder does, so it already has them when
            // frames made from them reach the sink.
            probe.Samples(samples);
            encoder.Push(samples);
        });
        // Stays inside the try, since frames sent while finishing can also complete the section
        // and throw.
        encoder.Finish();
    } catch (const SectionDecoded&) {
    }
    if (!probe.ReentryPoint()) throw SectionPastTheEnd(section, input.path);
    return *probe.ReentryPoint();
}

}  // namespace

// A section from the command line takes precedence over the file's loop, which counts only when
// fileRepeats is set. No section at all gives nullopt, and that return comes before the check for
// kinds, so plain sounds need none.
std::optional<RepeatPlan> PlanFileRepeat(const EncodeCommand& command, const std::string& path,
                                         const SoundReader& reader) {
    std::int64_t start = 0, end = 0;
    std::string named;
    if (command.repeat) {
        start = command.repeat->start.SampleAt(reader.Rate());
        end = command.repeat->end.SampleAt(reader.Rate());
        named = "--repeat " + command.repeat->start.text + ":" + command.repeat->end.text;
        // Compared as samples at the file's own rate, which is what decides whether the section
        // holds anything.
        if (end <= start) {
            throw FileError(path, named + " is samples " + Span(start, end) + " at " + std::to_string(reader.Rate()) +
                                      " Hz, which holds no samples: END must come after START");
        }
    } else if (command.fileRepeats && reader.Loop()) {
        std::tie(start, end) = *reader.Loop();
        named = "the loop the file carries (samples " + Span(start, end) + ")";
    } else {
        return std::nullopt;
    }
    if (!command.repeatKinds) {
        throw FileError(path, named + " is to be repeated, but no --repeat-kinds FIRST,LAST gives the kinds that mark "
                                      "it for your player; give them, or --no-repeat to ignore the file's loops");
    }
    // END is exclusive: a sound of 48000 samples accepts an end of 48000 and refuses 48001. A
    // reader that does not know its length skips this check.
    if (const std::optional<std::int64_t> frames = reader.Frames(); frames && end > *frames) {
        const std::string remedy = command.repeat ? "" : "; --no-repeat ignores it";
        throw FileError(path, named + " ends past the sound's end: it has " + std::to_string(*frames) +
                                  " samples, and END is the sample after the last one repeated" + remedy);
    }
    return PlanRepeat(start, end, reader.Rate(), command.rate, command.alignRepeat, command.repeatKinds->first,
                      command.repeatKinds->second);
}

FileError SectionPastTheEnd(const RepeatSection& section, const std::string& path) {
    return FileError(path, "the repeated section ends past the sound's end: its last block is block " +
                               std::to_string(section.endBlock - 1) + ", which the sound does not reach");
}

void AddRepeatMarks(const RepeatSection& section, std::vector<KindMark>& marks) {
    marks.push_back({section.firstBlock, static_cast<BlockKind>(section.firstKind),
                     "--repeat-kinds (the repeated section's first block)"});
    // endBlock is one past the section, so blocks 10 to 19 have an endBlock of 20 and the marks go
    // on 10 and 19.
    marks.push_back({section.endBlock - 1, static_cast<BlockKind>(section.lastKind),
                     "--repeat-kinds (the repeated section's last block)"});
}

Reentry FindReentry(const EncodeOptions& options, const RepeatSection& section, const PassInput& input) {
    EncodeOptions pass = options;
    // The first pass must start without a history, even if the caller's options hold one.
    pass.reentry.reset();
    Reentry entry = ReentryPass(pass, section, input);
    // The blocks after a reentry follow a new history, so the section may
    // end elsewhere; where no history reproduces itself within the passes,
    // the one whose section ends closest to it is kept, as the library's
    // whole-sound repeat does.
    Reentry kept = entry;
    // Infinity lets the first measured miss replace the starting value, whose own miss is not yet
    // known.
    double keptMiss = std::numeric_limits<double>::infinity();
    // Starts at 1 because the pass above already counts towards the limit.
    for (int passes = 1; passes < kMostReentryPasses; ++passes) {
        pass.reentry = entry;
        const Reentry found = ReentryPass(pass, section, input);
        const double missLast = found.lastOutput - entry.lastOutput;
        const double missSecondLast = found.secondLastOutput - entry.secondLastOutput;
        // The squared distance between the history fed in and the one that came out: 100 and 40
        // in, 103 and 36 out, gives 9 + 16 = 25. It rates the history fed in, so that is the one
        // kept below, not found.
        const double miss = missLast * missLast + missSecondLast * missSecondLast;
        if (miss < keptMiss) {
            kept = entry;
            keptMiss = miss;
        }
        // An exact match reproduces itself, so further passes would find the same history.
        if (miss == 0) break;
        entry = found;
    }
    return kept;
}

EncodeOptions OptionsWithRepeat(const EncodeCommand& command, const std::string& path, const RepeatPlan& plan,
                                const ChannelPicker& picker, const StreamShape& shape, BlockCounter& blocks) {
    EncodeOptions options = command.encode;
    AddRepeatMarks(plan.section, options.kinds);
    // Returns before the file check, so reference quality still accepts a pipe.
    if (command.encode.quality == PELORIN_QUALITY_REFERENCE) return options;
    if (!IsRegularFile(path)) {
        throw FileError(path, "a repeated section at high and max reads the sound more than once, which "
                              "standard input or a pipe cannot give; give a file, or use --quality reference");
    }
    // Set before FindReentry copies the options, so the passes and the real encode use the same
    // setting.
    options.segmented = false;
    const PassInput input{[&] { return std::make_unique<SoundReader>(path); }, picker, shape, path, &blocks,
                          command.gainDb};
    options.reentry = FindReentry(options, plan.section, input);
    return options;
}

}  // namespace pelorin::tool
