// The load and unload sequence of the Windows module as the framework layer
// runs it, and the application object it runs it for.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/module_lifecycle.h"
#include "framework/win_app.h"
#include "pelorin_app.h"

namespace {

using pelorin::framework::AttachModule;
using pelorin::framework::DetachModule;
using pelorin::framework::ModuleInstance;

int moduleHandle;  // stands in for the instance handle the loader passes

// Writes down each hook the framework calls, with what the framework had
// set up for the module at that moment.
class RecordingApp : public CWinApp {
public:
    RecordingApp(std::vector<std::string>& log, bool initSucceeds) : log_(log), initSucceeds_(initSucceeds) {}
    ~RecordingApp() override { log_.push_back("destroyed"); }

    bool InitInstance() override {
        log_.push_back(std::string("InitInstance") + Where());
        return initSucceeds_;
    }
    void ExitInstance() override { log_.push_back(std::string("ExitInstance") + Where()); }

private:
    static const char* Where() { return ModuleInstance() == &moduleHandle ? " (module set up)" : " (no module)"; }
    std::vector<std::string>& log_;
    bool initSucceeds_;
};

struct LoadCase {
    const char* name;
    bool hasApp;
    bool initSucceeds;
    bool loads;
    std::vector<std::string> log;  // hooks called through attach, thread events, detach and destruction
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class ModuleLoad : public testing::TestWithParam<LoadCase> {};

// What the loader and the runtime do to the module in one process: the
// static application object exists before attach and goes after detach,
// and a runtime may report detach also after a failed attach.
TEST_P(ModuleLoad, RunsTheHooksInTheLoadersOrder) {
    const LoadCase& c = GetParam();
    std::vector<std::string> log;
    auto app = c.hasApp ? std::make_unique<RecordingApp>(log, c.initSucceeds) : nullptr;
    EXPECT_EQ(AfxGetApp(), app.get());

    EXPECT_EQ(AttachModule(&moduleHandle), c.loads);
    EXPECT_EQ(ModuleInstance(), c.loads ? &moduleHandle : nullptr);
    DetachModule();
    EXPECT_EQ(ModuleInstance(), nullptr);
    EXPECT_EQ(AfxGetApp(), app.get()) << "the application stays registered until the runtime destroys it";
    DetachModule();  // a second report of detach must not run the exit hook again
    app.reset();
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_EQ(log, c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleLoad,
    testing::Values(
        LoadCase{"application_starts_and_exits", true, true, true,
                 {"InitInstance (module set up)", "ExitInstance (module set up)", "destroyed"}},
        // A failed start is taken back without an exit hook, and the load fails.
        LoadCase{"failed_start_fails_the_load", true, false, false, {"InitInstance (module set up)", "destroyed"}},
        LoadCase{"no_application_object", false, true, true, {}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST(PelorinApp, IsTheCurrentApplicationForItsLifetime) {
    EXPECT_EQ(AfxGetApp(), nullptr);
    {
        CPelorinApp app;
        EXPECT_EQ(AfxGetApp(), &app);
        EXPECT_EQ(app.AppName(), nullptr);
        EXPECT_TRUE(app.InitInstance());

        EXPECT_TRUE(AttachModule(&moduleHandle));
        DetachModule();
        EXPECT_EQ(AfxGetApp(), &app);
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
}

}  // namespace
