// Where a repeated section falls in the encoded stream: through --rate
// resampling and, with --align-repeat, the extra resampling and leading
// zeros that make it whole blocks starting on a block boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pipeline/core/file_report.h"
#include "pelorin.h"

namespace pelorin::tool {

struct RepeatPlan {
    pipeline::RepeatSection section;  // in blocks of the stream, with the kinds
    double ratio = 1;       // stream samples per source sample; 1: no resampling
    double streamRate = 0;  // the rate the stream is to be played at
    int sourceRate = 0;
};

// The section [sourceStart, sourceEnd) of a sound at sourceRate, encoded at
// targetRate (0: the source's rate).
//
// Without align, the section's ends are rounded to the nearest stream
// sample and it covers the blocks they fall in.
//
// With align, the section's length at targetRate is rounded to the nearest
// whole number of blocks (at least one), and the sound is resampled by the
// ratio that gives it exactly that length; the section's start, rounded to
// the nearest stream sample, is then moved to the next block boundary by
// zeros put before the sound.
RepeatPlan PlanRepeat(std::int64_t sourceStart, std::int64_t sourceEnd, int sourceRate, int targetRate, bool align,
                      BlockKind firstKind, BlockKind lastKind);

// Empty when the section is whole blocks from a block boundary; else one
// sentence saying why it cannot repeat exactly, with the nearest rates at
// which its length is whole blocks and the option that fixes it.
std::string MisalignmentProblem(const RepeatPlan& plan);

// What --align-repeat did, in one sentence.
std::string AlignmentNote(const RepeatPlan& plan);

}  // namespace pelorin::tool
