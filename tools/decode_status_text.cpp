/*
 * Turns decode statuses into wording for error messages, with BadFrameText adding the offending
 * header value to the fixed text.
 */
#include "decode_status_text.h"

namespace pelorin::tool {

const char* DecodeStatusText(PelorinDecodeStatus status) {
    switch (status) {
        case PELORIN_DECODE_SAMPLES: return "block frame";
        case PELORIN_DECODE_END: return "end frame";
        case PELORIN_DECODE_BAD_PREDICTOR: return "predictor index above 4";
        case PELORIN_DECODE_BAD_SHIFT: return "shift above 12";
    }
    // Catches status values outside the cases above.
    return "unknown status";
}

std::string BadFrameText(PelorinDecodeStatus status, const pelorin::FrameHeader& header) {
    const std::string text = DecodeStatusText(status);
    // A predictor of 7 gives "predictor index above 4 (it is 7)".
    if (status == PELORIN_DECODE_BAD_PREDICTOR) return text + " (it is " + std::to_string(header.predictor) + ")";
    if (status == PELORIN_DECODE_BAD_SHIFT) return text + " (it is " + std::to_string(header.shift) + ")";
    return text;
}

}  // namespace pelorin::tool
