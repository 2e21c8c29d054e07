/* A C caller may hand PelorinDecodeStatusText any int (C converts it to the
 * enumeration unchanged); C++ may not, so the decoder test calls it here. */
#include "pelorin.h"

const char *StatusTextOfInt(int value);

const char *StatusTextOfInt(int value) { return PelorinDecodeStatusText((PelorinDecodeStatus)value); }
