// The part of the Windows class framework that pelorin.dll is built on, and
// no more: the application class whose one object becomes the module's
// current application, the instance start and exit hooks, and message maps
// that chain to the base class's. The module handles no messages, so a map
// carries no handlers: it is there so that an application class chains its
// map to CWinApp's, the way framework code expects to find it.
#pragma once

// Handlers are not part of this layer: an entry holds only its message
// number, and a map's entries end with message 0.
struct MessageMapEntry {
    unsigned message;
};

struct MessageMap {
    const MessageMap* base;  // the map of the base class; null for CWinApp's own
    const MessageMapEntry* entries;
};

class CWinApp {
public:
    // Registers this object as the module's current application; the name
    // may be null. There is one application object per module.
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Runs once the framework is set up for the module, while the module
    // loads; false makes the load fail.
    virtual bool InitInstance();
    // Runs while the module unloads, before the framework ends.
    virtual void ExitInstance();

    virtual const MessageMap* GetMessageMap() const;

    const char* AppName() const { return appName_; }

protected:
    static const MessageMap messageMap;

private:
    const char* appName_;
};

// The module's current application object, or null when there is none.
CWinApp* AfxGetApp();
