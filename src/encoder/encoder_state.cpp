#include "encoder_state.h"

namespace pelorin {
namespace {

// Weight multipliers for predictors 0..4, one row per weighting mode 1..4.
// Weight 0 is always 1.0 and no weight is below 1.0: block analysis relies on
// the chosen predictor's peak never exceeding predictor 0's.
constexpr double kModeWeights[4][5] = {
    {1.0, 1.0, 1.0, 1.0, 1.0},
    {1.0, 1.0, 1000.0, 1000.0, 1.0},
    {1.0, 1.0, 1000.0, 1.0, 1000.0},
    {1.0, 1000.0, 1000.0, 1000.0, 1000.0},
};

// Constant-initialised, so no constructor runs at load and the values hold
// from the moment the module is mapped.
constinit EncoderState processState = {{1.0, 1.0, 1.0, 1.0, 1.0}, 0.0, 0.0, 0.0, 0.0};

}  // namespace

EncoderState& ProcessEncoderState() { return processState; }

}  // namespace pelorin

using pelorin::EncoderState;

extern "C" void PelorinEncoderReset(PelorinEncoder* encoder) {
    for (double& weight : encoder->predictorWeights) weight = 1.0;
    encoder->lastSample = encoder->secondLastSample = 0.0;
    encoder->lastError = encoder->secondLastError = 0.0;
}

extern "C" void PelorinEncoderInit(PelorinEncoder* encoder, WeightingMode mode) {
    encoder->lastSample = encoder->secondLastSample = 0.0;
    encoder->lastError = encoder->secondLastError = 0.0;
    // An unknown mode is not an error: it keeps the weights already in force.
    if (mode < 1 || mode > 4) return;
    for (int i = 0; i < 5; ++i) encoder->predictorWeights[i] = pelorin::kModeWeights[mode - 1][i];
}

extern "C" void PelorinInit(WeightingMode mode) { PelorinEncoderInit(&pelorin::ProcessEncoderState(), mode); }
