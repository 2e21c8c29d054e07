// The words for each decode status (PelorinDecodeStatusText), which the
// command and the other doors print when a frame does not decode.
#include <cstring>

#include "pelorin.h"

// Plain string literals: the text has static storage of its own, so nothing
// is built at run time and a C program can print it as it is.
extern "C" const char* PelorinDecodeStatusText(PelorinDecodeStatus status) {
    // A C caller may pass any int, but C++ allows an enumeration only the
    // values its enumerators span: the bytes are read as the int they are.
    int value;
    static_assert(sizeof value == sizeof status, "the status is passed as an int");
    std::memcpy(&value, &status, sizeof value);
    switch (value) {
        case PELORIN_DECODE_SAMPLES: return "block frame";
        case PELORIN_DECODE_END: return "end frame";
        case PELORIN_DECODE_BAD_PREDICTOR: return "predictor index above 4";
        case PELORIN_DECODE_BAD_SHIFT: return "shift above 12";
    }
    return "unknown decode status";
}
