// The encoder's memory between blocks, and stream start.
#pragma once

#include "pelorin.h"

namespace pelorin {

// One stream's weights and histories. The caller-owned encoder of the public
// API is this record, so the process-wide stream and every caller-owned one
// run the same code.
using EncoderState = PelorinEncoder;

// The stream behind PelorinInit, Pelorin and PelorinFin. Static data holding
// its load-time values (weights 1.0, histories 0.0) until the first call.
EncoderState& ProcessEncoderState();

}  // namespace pelorin
