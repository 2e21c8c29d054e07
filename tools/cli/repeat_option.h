// --repeat START:END and --repeat-kinds FIRST,LAST as the user types them:
// positions in the source file, in samples or in seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pelorin.h"

namespace pelorin::tool {

// A position in the source file: a sample number ("4410") or a time in
// seconds ("0.1s"), which becomes a sample at the file's own rate.
struct SourcePosition {
    std::int64_t samples = 0;
    std::optional<double> seconds;
    std::string text;  // as typed, for messages

    // The sample at rate, seconds rounded to the nearest.
    std::int64_t SampleAt(int rate) const;
};

// START is the section's first sample, END the sample after its last.
struct RepeatRequest {
    SourcePosition start;
    SourcePosition end;
};

// A UsageError for anything but START:END of whole decimal sample numbers
// or decimal seconds with an s, and for an END not after START when both are
// in the same unit.
RepeatRequest ParseRepeat(const std::string& text);

// "FIRST,LAST", each a kind 0 to 4 as --kind takes; a UsageError otherwise.
std::pair<BlockKind, BlockKind> ParseRepeatKinds(const std::string& text);

}  // namespace pelorin::tool
