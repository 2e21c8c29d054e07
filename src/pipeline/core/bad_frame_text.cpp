/*
 * Appends the offending header value to the decoder's status text for a bad predictor or shift;
 * any other status returns the text alone.
 */
#include "pipeline/core/bad_frame_text.h"

namespace pelorin::pipeline {

std::string BadFrameText(PelorinDecodeStatus status, const pelorin::FrameHeader& header) {
    const std::string text = PelorinDecodeStatusText(status);
    if (status == PELORIN_DECODE_BAD_PREDICTOR) return text + " (it is " + std::to_string(header.predictor) + ")";
    if (status == PELORIN_DECODE_BAD_SHIFT) return text + " (it is " + std::to_string(header.shift) + ")";
    return text;
}

}  // namespace pelorin::pipeline
