/* The version block of pelorin.dll. Hosts that check the module compare it
 * with the one pelorin.dll has always carried, so it is fixed here and does
 * not follow the library's own version (PELORIN_VERSION_* in pelorin.h, the
 * CMake package), which moves with releases of the API. */
#define PELORIN_MODULE_VERSION 1,0,1,0
#define PELORIN_MODULE_VERSION_TEXT "1, 0, 1, 0"
