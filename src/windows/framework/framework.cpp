// The module's framework state for pelorin.dll: the application object it
// registers and the module's instance, valid from before any static
// constructor runs to after every static destructor.
#include "module_lifecycle.h"
#include "win_app.h"

namespace {

// Everything the framework knows about the module. Constant-initialised and
// trivially destructible: it is valid before any static constructor runs and
// after every static destructor, so the application object can register and
// unregister itself from the runtime's start-up and exit list in any order.
struct ModuleState {
    CWinApp* currentApp;
    void* instance;
    bool attached;
};

constinit ModuleState moduleState = {nullptr, nullptr, false};

const MessageMapEntry noHandlers[] = {{0}};

}  // namespace

const MessageMap CWinApp::messageMap = {nullptr, noHandlers};

CWinApp::CWinApp(const char* appName) : appName_(appName) { moduleState.currentApp = this; }

// Only the registered object unregisters, so that destroying some other
// instance cannot leave the module without its application.
CWinApp::~CWinApp() {
    if (moduleState.currentApp == this) moduleState.currentApp = nullptr;
}

bool CWinApp::InitInstance() { return true; }

void CWinApp::ExitInstance() {}

const MessageMap* CWinApp::GetMessageMap() const { return &messageMap; }

CWinApp* AfxGetApp() { return moduleState.currentApp; }

namespace pelorin::framework {

bool AttachModule(void* moduleInstance) {
    moduleState.instance = moduleInstance;
    moduleState.attached = true;
    CWinApp* app = moduleState.currentApp;
    if (app != nullptr && !app->InitInstance()) {
        // The instance never started, so it gets no ExitInstance: the
        // framework's set-up is simply taken back.
        moduleState.instance = nullptr;
        moduleState.attached = false;
        return false;
    }
    return true;
}

void DetachModule() {
    // Some runtimes report a detach after a failed attach as well.
    if (!moduleState.attached) return;
    if (moduleState.currentApp != nullptr) moduleState.currentApp->ExitInstance();
    // The framework makes no temporary objects, so ending it for the module
    // is forgetting the module.
    moduleState.instance = nullptr;
    moduleState.attached = false;
}

void* ModuleInstance() { return moduleState.instance; }

}  // namespace pelorin::framework
