// Bringing a block into the working range and choosing its predictor and shift.
#pragma once

#include <cstdint>

#include "encoder_state.h"

namespace pelorin {

// Clamps each sample to -30720 .. 30719. The range is not symmetric: -30720
// is reachable, +30720 is not.
void ConditionSamples(const std::int16_t samples[PELORIN_BLOCK_SAMPLES],
                      std::int32_t conditioned[PELORIN_BLOCK_SAMPLES]);

// Chooses the predictor whose weighted peak residual is smallest and the shift
// that fits its peak, writes that predictor's residuals, and moves the sample
// history of the state on.
void AnalyseBlock(EncoderState& state, const std::int32_t conditioned[PELORIN_BLOCK_SAMPLES],
                  double residuals[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift);

// The shift for a peak residual magnitude (0 to 30720).
int ShiftForPeak(double peak);

}  // namespace pelorin
