/*
 * Checks that a library loaded with dlopen shares the program's timer manager, main thread and
 * setting group table. The fixture installs its own manager before loading the library, and the
 * tests call into it through symbols found by fn. Emissions from the library's worker wait in that
 * manager until runAll delivers them on the test thread.
 */
#include "bedrock/Setting.h"
#include "bedrock/System.h"
#include "bedrock/Timer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <deque>
#include <mutex>
#include <thread>

namespace {

// Stands in for the program's event-loop manager: it only collects records.
struct CollectingManager : ku::Timer::Manager {
    std::mutex mutex;
    std::deque<ku::Timer::SyncMethod*> posted;
    // Deletes only records that never ran. runAll does not free the ones it takes, so their run()
    // has to settle that.
    ~CollectingManager() override
    {
        for (auto* m : posted)
            delete m;
    }
    void post(ku::Timer::SyncMethod* m) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(m);
    }
    void startTimer(ku::Timer*) override {}
    void stopTimer(ku::Timer*) override {}
    size_t runAll()
    {
        // The queue is swapped out under the lock and run without it, so a record may post again
        // without deadlock; the new one waits for the next runAll.
        std::deque<ku::Timer::SyncMethod*> now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now.swap(posted);
        }
        for (auto* m : now)
            m->run();
        return now.size();
    }
};

class BedrockSharing : public testing::Test {
protected:
    void SetUp() override
    {
        ku::Timer::setManager(&manager);
        lib = dlopen(BEDROCK_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
    }
    void TearDown() override
    {
        // Queued records run code from the library, so they must be finished before dlclose can
        // unmap it.
        manager.runAll();
        if (lib)
            dlclose(lib);
        ku::Timer::setManager(nullptr);
        ku::System::setMainThread(); // the test thread again
    }
    // F must match the symbol's real signature, which nothing checks. A missing symbol gives null,
    // so callers assert before calling.
    template <class F>
    F fn(const char* name)
    {
        void* p = dlsym(lib, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }

    CollectingManager manager;
    void* lib = nullptr;
};

TEST_F(BedrockSharing, TheLoadedLibrarySeesTheProgramsManager)
{
    auto probeManager = fn<ku::Timer::Manager* (*)()>("probe_manager");
    ASSERT_NE(probeManager, nullptr);
    EXPECT_EQ(probeManager(), &manager);
    ku::Timer::setManager(nullptr);
    EXPECT_EQ(probeManager(), &ku::PumpedTimerManager::defaultManager());
}

TEST_F(BedrockSharing, AnEmissionFromTheLibrarysWorkerReachesTheProgramsManager)
{
    auto emit = fn<void (*)(int)>("probe_emit_from_worker");
    auto sum = fn<int (*)()>("probe_sum");
    ASSERT_NE(emit, nullptr);
    ASSERT_NE(sum, nullptr);
    emit(5);
    emit(7);
    EXPECT_EQ(sum(), 0); // nothing delivered before the main thread runs it
    EXPECT_EQ(manager.runAll(), 2u);
    // A delivery off the main thread would turn the sum into -1, so 5 + 7 = 12 confirms values and
    // thread.
    EXPECT_EQ(sum(), 12); // and delivered on the main thread
}

TEST_F(BedrockSharing, TheMainThreadChosenByTheProgramHoldsInTheLibrary)
{
    auto isMain = fn<bool (*)()>("probe_is_main_thread");
    ASSERT_NE(isMain, nullptr);
    bool workerSeen = false;
    std::thread([&] {
        // The choice is process-wide: from here the test thread is no longer main, until TearDown
        // claims it back.
        ku::System::setMainThread();
        workerSeen = isMain();
    }).join();
    EXPECT_TRUE(workerSeen);
    EXPECT_FALSE(isMain());
}

TEST_F(BedrockSharing, TheLibrarysSettingGroupsJoinTheOneTable)
{
    auto group = fn<ku::SettingGroup* (*)()>("probe_group");
    ASSERT_NE(group, nullptr);
    // gGroup entered the table when dlopen ran the library's static constructors.
    ku::SettingGroup* g = ku::SettingGroup::findGroup("BedrockProbe");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, group());
}

} // namespace
