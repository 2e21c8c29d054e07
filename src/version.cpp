/*
 * Reports the version compiled into the library, whatever header the caller used.
 */
#include "pelorin.h"

extern "C" const char* PelorinVersion(void) { return PELORIN_VERSION_STRING; }
