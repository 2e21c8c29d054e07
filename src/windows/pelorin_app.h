// The application object of pelorin.dll. The framework requires one; the
// encoder needs nothing from it, so it adds no data and handles no messages.
#pragma once

#include "framework/win_app.h"

class CPelorinApp : public CWinApp {
public:
    CPelorinApp();
    ~CPelorinApp() override;

    const MessageMap* GetMessageMap() const override;

protected:
    static const MessageMap messageMap;
};
