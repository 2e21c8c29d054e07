// The module's one application object. Constructed by the runtime's static
// initialisation before the module's entry point runs, destroyed from the
// runtime's exit list after it has run for process detach.
#include "pelorin_app.h"

CPelorinApp theApp;
