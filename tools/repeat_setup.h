// The repeated section of one input: taken from --repeat or from the file's
// own loop, checked against the file, placed in the stream, and at high and
// max the history a player brings back to its first block, found by
// encoding the sound up to the section's end before the real encode.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels.h"
#include "command_line.h"
#include "encode_channel.h"
#include "input_stream.h"
#include "progress.h"
#include "repeat_plan.h"
#include "sound_file.h"
#include "tool_error.h"

namespace pelorin::tool {

// Encodes passes at most this many times looking for a history that no
// longer changes; the frames are the same on every run either way.
inline constexpr int kMostReentryPasses = PELORIN_QUALITY_REPEAT_PASSES;

// The section to repeat in reader's sound, if any. FileErrors name path: a
// section past the sound's end or empty at the file's rate, and a section
// without --repeat-kinds.
std::optional<RepeatPlan> PlanFileRepeat(const EncodeCommand& command, const std::string& path,
                                         const SoundReader& reader);

// For a sound that ended before the section's last block, whose length
// only its end could tell (a pipe, or a header that does not say).
FileError SectionPastTheEnd(const RepeatSection& section, const std::string& path);

// The kinds of the section's first and last block, added to marks.
void AddRepeatMarks(const RepeatSection& section, std::vector<KindMark>& marks);

// What a pass reads: the input opened anew each time, its channel, shape and gain,
// and the progress line's counter, which counts each pass's blocks too.
struct PassInput {
    std::function<std::unique_ptr<SoundReader>()> open;
    const ChannelPicker& picker;
    StreamShape shape;
    std::string path;
    BlockCounter* blocks = nullptr;
    double gainDb = 0;  // the level change the real pass makes, so that the passes hear the same sound
};

// The history at the end of the section's last block once the section's
// first block is chosen for it. Each pass encodes the sound up to the
// section's end with the history the pass before found (none, the first
// time), decoding but writing nothing; passes stop when the history comes
// back the same, or after kMostReentryPasses. The frames encoded with it
// are those of the library's PelorinQualityEncodeRepeat.
Reentry FindReentry(const EncodeOptions& options, const RepeatSection& section, const PassInput& input);

// The options one stream of path is encoded with under plan: the command's,
// with the section's kinds and, at high and max, the history its first
// block is chosen for (found by FindReentry's passes over the file, which
// must then be a regular file: a FileError otherwise).
EncodeOptions OptionsWithRepeat(const EncodeCommand& command, const std::string& path, const RepeatPlan& plan,
                                const ChannelPicker& picker, const StreamShape& shape, BlockCounter& blocks);

}  // namespace pelorin::tool
