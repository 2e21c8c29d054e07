// Bringing a block into the working range and choosing its predictor and shift.
#pragma once

#include <cstdint>

#include "analysis_stages.h"  // ShiftForPeak
#include "encoder_state.h"
#include "vector_unit.h"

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

// The same on a chosen path: plain C++, or the vector unit where the build
// has one (vector_unit.h: SSE2, WebAssembly's SIMD). Both give the same results; tests run each.
enum class AnalysisPath { kPlain, kVectors };
void AnalyseBlockWith(AnalysisPath path, EncoderState& state, const std::int32_t conditioned[PELORIN_BLOCK_SAMPLES],
                      double residuals[PELORIN_BLOCK_SAMPLES], int& predictor, int& shift);
#if PELORIN_HAS_VECTOR_UNIT
inline constexpr AnalysisPath kFastestAnalysis = AnalysisPath::kVectors;
#else
inline constexpr AnalysisPath kFastestAnalysis = AnalysisPath::kPlain;
#endif

}  // namespace pelorin
