// The module's entry point. The runtime's own entry runs first: on process
// attach it has started itself and constructed the static objects, the
// application object among them, before it calls this; on process detach it
// calls this first and only then runs its exit list, which destroys the
// application object, and shuts itself down.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <float.h>

#include "module_lifecycle.h"

namespace {

// The platform's runtime leaves the loading thread's x87 unit rounding to
// 53-bit significands when it starts a module on 32-bit x86; mingw-w64's
// runtime does not, so the load does it here to leave the loading thread as
// on the platform. The encoder itself computes in SSE2 and needs no setting.
void SetDoublePrecisionOnLoadingThread() {
#if defined(_M_IX86) || defined(__i386__)
    unsigned int control = 0;
    _controlfp_s(&control, _PC_53, _MCW_PC);
#endif
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            SetDoublePrecisionOnLoadingThread();
            return pelorin::framework::AttachModule(instance) ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            pelorin::framework::DetachModule();
            return TRUE;
        default:
            // Thread attach and detach: the framework keeps nothing per
            // thread, and the runtime frees its own thread data around us.
            return TRUE;
    }
}
