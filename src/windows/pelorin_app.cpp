#include "pelorin_app.h"

static_assert(sizeof(CPelorinApp) == sizeof(CWinApp), "the application object adds no data to CWinApp");

namespace {

const MessageMapEntry noHandlers[] = {{0}};

}  // namespace

const MessageMap CPelorinApp::messageMap = {&CWinApp::messageMap, noHandlers};

// The module has no name of its own to give the framework.
CPelorinApp::CPelorinApp() : CWinApp(nullptr) {}

CPelorinApp::~CPelorinApp() = default;

const MessageMap* CPelorinApp::GetMessageMap() const { return &messageMap; }
