/*
 * Tests the entry object of the engine twice over: through the shared library opened at run time,
 * and through direct calls to loadAPI and releaseAPI. The object is a counted singleton: the first
 * load creates it, later loads return the same pointer, and the last matching release destroys it
 * with its contexts. The library test follows this in a trace file and compares the order of
 * creation and destruction line by line. The ApiTest cases hold one use each and check how the
 * ready event reaches observers, at once on the main thread or through the timer manager's pump
 * from a worker.
 */
#include "core/APIImpl.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace ku::ZARN;

namespace {

// Builds the library's path from the running program's own location, so the working directory does
// not matter: /build/bin/tests gives /build/bin/../lib/libzarn_dx.so.
std::string libraryPath()
{
    char buf[4096];
    // readlink writes no terminating null and returns -1 on failure, so the string is built from
    // the returned length, and a failure leaves it empty.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/')) + "/../lib/libzarn_dx.so";
}

// Switches the library's context trace to a fresh file for one test.
struct Trace {
    std::string path;
    Trace()
    {
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps test programs that run at the same time from writing to one file.
        path = std::string(tmp ? tmp : "/tmp") + "/zarn_trace_" + std::to_string(getpid()) + ".txt";
        std::remove(path.c_str());
        setenv("ZARN_CONTEXT_TRACE", path.c_str(), 1);
    }
    ~Trace()
    {
        unsetenv("ZARN_CONTEXT_TRACE");
        std::remove(path.c_str());
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
};

using LoadFn = int32_t (*)(API**);
using ReleaseFn = int32_t (*)();

TEST(EngineLibrary, ExportsTheEntryPairAndRunsTheLifecycle)
{
    // Made before dlopen, so the variable is already set whenever the library looks for it.
    Trace trace;
    // RTLD_NOW resolves the functions at once, so a missing one shows up here and not in a later
    // call. RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries
    // loaded later.
    void* lib = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto load = reinterpret_cast<LoadFn>(dlsym(lib, "loadAPI"));
    auto release = reinterpret_cast<ReleaseFn>(dlsym(lib, "releaseAPI"));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(release, nullptr);
    // Nothing of the engine's inside leaks out of the library.
    EXPECT_EQ(dlsym(lib, "kuTaggedAlloc"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN2ku4ZARN7APIImpl12getSingletonEv"), nullptr);

    EXPECT_EQ(release(), 0); // a release without a use creates nothing
    API* first = nullptr;
    API* second = nullptr;
    // Both loads count, so two releases are needed below. The release made before them must not
    // have left the count at -1, or the object would go too early.
    ASSERT_EQ(load(&first), 0);
    ASSERT_EQ(load(&second), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->isRenderContextReady());
    EXPECT_EQ(first->getRegistryContext()->getServerCount(), 1);

    SystemContext* sys = first->getSystemContext();
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys, first->getSystemContext());
    ASSERT_NE(first->getStatsContext(), nullptr);
    ASSERT_NE(first->getCacheContext(), nullptr);
    EXPECT_EQ(first->getCacheContext(), first->getCacheContext());
    EXPECT_EQ(first->reservedOperation(1, 2, 3, 4), 0);

    EXPECT_EQ(release(), 0);
    EXPECT_EQ(first->getObserverCount(), 0); // still alive after one release
    EXPECT_EQ(release(), 0);

    // The order is part of the contract: a context added or moved in startup or teardown changes
    // this list. Connection, Render, Measure and Selection have a destroy line without a create
    // line, as their teardown step is traced even though this test never made them. Only Registry,
    // Cache, System and Stats also have a free line.
    const std::vector<std::string> expected = {
        "create API",          "create Registry",    "create Navigation", "create Landbook",
        "create System",       "create Stats",       "create Cache",           "destroy Connection",
        "destroy Registry",    "free Registry",      "destroy Cache",          "free Cache",
        "destroy Navigation",
        "destroy Render",      "destroy System",     "free System",            "destroy Stats",
        "free Stats",          "destroy Measure",    "destroy Landbook",       "destroy Selection",
        "destroy API",
    };
    EXPECT_EQ(trace.lines(), expected);

    API* third = nullptr;
    ASSERT_EQ(load(&third), 0);
    // The load after the last release makes a new object, whose ready flag starts false again.
    EXPECT_FALSE(third->isRenderContextReady());
    EXPECT_EQ(release(), 0);
    EXPECT_EQ(trace.lines().back(), "destroy API");
    dlclose(lib);
}

// Notes who called it, in what order and on which thread. The log is shared by several watchers,
// so it shows their relative order.
struct Watcher : APIObserver {
    std::vector<std::string>* log;
    std::string id;
    API* remove = nullptr; // removes this observer from it when called
    API* sender = nullptr;
    bool onMain = false;
    Watcher(std::vector<std::string>* l, std::string i) : log(l), id(std::move(i)) {}
    void onAPIEvent(const APIEvent& e) override
    {
        log->push_back(id);
        sender = e.sender;
        onMain = ku::System::isMainThread();
        if (remove)
            remove->removeObserver(this);
    }
};

// Each test starts with one use of the engine and TearDown gives it back. A test that takes
// another use must release it itself, or the singleton is still there and TearDown fails.
struct ApiTest : ::testing::Test {
    API* api = nullptr;
    void SetUp() override { ASSERT_EQ(loadAPI(&api), 0); }
    void TearDown() override
    {
        releaseAPI();
        ASSERT_EQ(APIImpl::peekSingleton(), nullptr);
    }
};

TEST_F(ApiTest, ReadyFlagTellsTheObserversAtOnceOnTheMainThread)
{
    std::vector<std::string> log;
    Watcher a(&log, "a"), b(&log, "b"), c(&log, "c");
    EXPECT_TRUE(api->addObserver(&a));
    EXPECT_FALSE(api->addObserver(&a));
    EXPECT_FALSE(api->addObserver(nullptr));
    EXPECT_TRUE(api->addObserver(&b));
    EXPECT_TRUE(api->addObserver(&c));
    EXPECT_TRUE(api->hasObserver(&b));
    EXPECT_EQ(api->getObserverCount(), 3);
    a.remove = api; // removes itself while called

    // Called on the main thread, this delivers before it returns, so the log can be checked
    // without a pump. Observer a removes itself during the walk, and b must still get its turn
    // although the list has just become shorter.
    APIImpl::getSingleton()->setRenderContextReady();
    EXPECT_TRUE(api->isRenderContextReady());
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(b.sender, api);
    EXPECT_TRUE(b.onMain);
    EXPECT_FALSE(api->hasObserver(&a));
    EXPECT_EQ(api->getObserverCount(), 2);
    EXPECT_TRUE(api->removeObserver(&a)); // no longer there: still true
    // The watchers are locals and are gone before TearDown runs, so they are taken off the list
    // while they still exist.
    api->removeObserver(&b);
    api->removeObserver(&c);
}

// An observer that lets go of the engine from inside its event: the entry
// object goes at once, and the emission that called it ends without it.
TEST_F(ApiTest, AnObserverMayReleaseTheApiFromItsEvent)
{
    struct Releaser : APIObserver {
        int calls = 0;
        void onAPIEvent(const APIEvent&) override
        {
            // Counted before the release, because that call destroys the object that is sending
            // this event.
            ++calls;
            releaseAPI();
        }
    };
    std::vector<std::string> log;
    Releaser releaser;
    Watcher after(&log, "after");
    ASSERT_TRUE(api->addObserver(&releaser));
    ASSERT_TRUE(api->addObserver(&after));
    APIImpl::getSingleton()->setRenderContextReady();
    EXPECT_EQ(releaser.calls, 1);
    EXPECT_EQ(APIImpl::peekSingleton(), nullptr) << "the last release destroyed the entry object";
    EXPECT_TRUE(log.empty()) << "no observer is called by an emitter that is gone";
    // The engine can be taken again.
    ASSERT_EQ(loadAPI(&api), 0);
    // The use taken again here is the one TearDown releases. The ready flag set before the release
    // does not carry over to the new object.
    EXPECT_FALSE(api->isRenderContextReady());
}

TEST_F(ApiTest, ReadyFromAWorkerReachesTheObserversOnTheMainThread)
{
    std::vector<std::string> log;
    Watcher a(&log, "a");
    api->addObserver(&a);
    // Joining first means the worker's call has returned before the log is read, so an empty log
    // shows that nothing was delivered on the worker thread.
    std::thread([] { APIImpl::getSingleton()->setRenderContextReady(); }).join();
    EXPECT_TRUE(log.empty()); // posted, not delivered
    // The posted event waits in the default timer manager, and pumping it here runs the observer
    // on the main thread.
    ku::PumpedTimerManager::defaultManager().pump();
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    EXPECT_TRUE(a.onMain);
    EXPECT_EQ(a.sender, api);
    api->removeObserver(&a);
}

TEST_F(ApiTest, StartupContextsAndLazyOnes)
{
    EXPECT_EQ(static_cast<APIImpl*>(api)->getUseCount(), 1);
    RegistryContext* reg = api->getRegistryContext();
    EXPECT_EQ(reg, api->getRegistryContext());
    EXPECT_EQ(api->getRenderContext(), nullptr);
    EXPECT_EQ(api->getConnectionContext(), nullptr);
    EXPECT_NE(api->getNavigationContext(), nullptr);
    EXPECT_EQ(api->getLandbookContext(), nullptr);
    // Measure and selection contexts can be had without a render context or an open database, and
    // asking for the measure context again gives the same object. What depends on the absent parts
    // answers null or empty.
    MeasureContext* measure = api->getMeasureContext();
    ASSERT_NE(measure, nullptr);
    EXPECT_EQ(api->getMeasureContext(), measure);
    EXPECT_EQ(measure->getLineManager(), nullptr); // no render context has made the managers
    SelectionContext* selection = api->getSelectionContext();
    ASSERT_NE(selection, nullptr);
    EXPECT_TRUE(selection->pickAtPoint(10, 20, 1000).empty()); // no database open
}

} // namespace
