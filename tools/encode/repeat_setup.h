// The repeated section of one input: taken from --repeat or from the file's
// own loop, checked against the file, placed in the stream, and at high and
// max the history a player brings back to its first block, found by the
// library's passes over the file before the real encode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "pipeline/core/encode_channel.h"
#include "output/progress.h"
#include "repeat_placement.h"
#include "repeat_source.h"
#include "pipeline/sound/sound_file.h"
#include "pipeline/sound/sound_streams.h"
#include "cli/tool_error.h"

namespace pelorin::tool {

// The section to repeat in reader's sound, if any. FileErrors name path: a
// section past the sound's end or empty at the file's rate, and a section
// without --repeat-kinds.
std::optional<RepeatPlan> PlanFileRepeat(const EncodeCommand& command, const std::string& path,
                                         const pipeline::SoundReader& reader);

// --align-repeat changes the rate by at most this factor either way: a
// section shorter than half a block would otherwise be stretched to a whole
// one, at many times the rate.
inline constexpr double kLargestAlignment = 2.0;

// A FileError naming path when the plan resamples by more than
// kLargestAlignment, or gives a stream rate no manifest can hold.
void CheckAlignment(const RepeatPlan& plan, const std::string& path);

// For a sound that ended before the section's last block, whose length
// only its end could tell (a pipe, or a header that does not say).
pipeline::FileError SectionPastTheEnd(const pipeline::RepeatSection& section, const std::string& path);

// The kinds of the section's first and last block, added to marks.
void AddRepeatMarks(const pipeline::RepeatSection& section, std::vector<pipeline::KindMark>& marks);

// At high and max, the history a player brings back to the section's
// first block, and whether the section's end is steered toward it: the
// library's repeat plan (PelorinQualityPlanRepeat), whose passes read the
// input anew each time. Nothing at reference, where it changes nothing. The
// frames encoded with it are those of the library's
// PelorinQualityEncodeRepeat. A FileError for an input that fails to read
// or ends before the section's last block.
std::optional<pipeline::Reentry> FindReentry(const pipeline::EncodeOptions& options, const pipeline::RepeatSection& section,
                                   const PassInput& input);

// The options one stream of path, made as settings say, is encoded with
// under plan: the command's, with the section's kinds and, at high and max,
// the history its first block is chosen for (found by FindReentry's passes
// over the file, which must then be a regular file: a FileError otherwise).
pipeline::EncodeOptions OptionsWithRepeat(const EncodeCommand& command, const std::string& path, const RepeatPlan& plan,
                                const pipeline::StreamSettings& settings, BlockCounter& blocks);

}  // namespace pelorin::tool
