// A repeated section's plan, found by passes over a sound the host streams
// (PelorinQualityPlanRepeat), and the start of an encode that follows it.
#pragma once

#include <cstddef>

#include "pelorin.h"

namespace pelorin::quality {

// Starts encoder at quality and mode with the plan's re-entry at
// firstBlock and, when the plan steers, the section's end at endBlock.
void StartPlanned(PelorinQualityEncoder& encoder, PelorinQuality quality, WeightingMode mode, std::size_t firstBlock,
                  std::size_t endBlock, const PelorinRepeatPlan& plan);

}  // namespace pelorin::quality
