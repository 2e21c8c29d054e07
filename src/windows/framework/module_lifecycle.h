// The framework's part in loading and unloading the module. The module's
// entry point calls these after the runtime has started (and so after the
// static application object exists) and before the runtime shuts down (and
// so before that object is destroyed). Thread attach and detach need
// nothing from the framework: it keeps no data per thread.
#pragma once

namespace pelorin::framework {

// Process attach: sets the framework up for the module and runs the current
// application's InitInstance. Returns false, with the set-up undone, when
// that hook fails; the loader then fails the load.
bool AttachModule(void* moduleInstance);

// Process detach: runs the application's ExitInstance and ends the
// framework's part for the module. Does nothing after a failed attach.
void DetachModule();

// The module handle recorded at attach, or null outside attach..detach.
void* ModuleInstance();

}  // namespace pelorin::framework
