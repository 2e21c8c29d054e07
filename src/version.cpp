// The library's version, as the build names it (PELORIN_VERSION_STRING, from
// the project's version in CMakeLists.txt).
#include "pelorin.h"

extern "C" const char* PelorinVersion(void) { return PELORIN_VERSION_STRING; }
