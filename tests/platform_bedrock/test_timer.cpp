/*
 * Checks how records reach the main thread and when timers fire, with the default
 * PumpedTimerManager pumped by hand so that each test picks the moment. A record executed without
 * waiting is queued; with waiting, a worker blocks until it has run, while the main thread runs it
 * on the spot. The queue is shared, so exact counts hold only if earlier tests left it empty.
 */
#include "bedrock/System.h"
#include "bedrock/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// selfDelete is for heap records nobody waits for; a record on the stack must pass false.
struct Record : ku::Timer::SyncMethod {
    std::atomic<int>* runs;
    std::atomic<bool>* onMain;
    bool selfDelete;
    Record(std::atomic<int>* r, std::atomic<bool>* m, bool del) : runs(r), onMain(m), selfDelete(del) {}
    void run() override
    {
        onMain->store(ku::System::isMainThread());
        runs->fetch_add(1);
        if (selfDelete)
            delete this;
    }
};

ku::PumpedTimerManager& pumped()
{
    return ku::PumpedTimerManager::defaultManager();
}

TEST(MainThread, TheTestThreadIsMainAndAWorkerIsNot)
{
    EXPECT_TRUE(ku::System::isMainThread());
    bool workerMain = true;
    std::thread([&] { workerMain = ku::System::isMainThread(); }).join();
    EXPECT_FALSE(workerMain);
}

TEST(TimerExecute, PostedFromAWorkerRunsOnTheMainThreadWhenPumped)
{
    std::atomic<int> runs{0};
    std::atomic<bool> onMain{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto* r = new Record(&runs, &onMain, true);
        // The flag lives in the test because the record has deleted itself by the time it is
        // checked.
        r->completed = &done;
        ku::Timer::execute(r, false); // returns without waiting
    });
    worker.join();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(pumped().pump(), 1);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(onMain.load());
    EXPECT_TRUE(done.load());
}

TEST(TimerExecute, WaitingWorkerBlocksUntilTheMainThreadRanIt)
{
    std::atomic<int> runs{0};
    std::atomic<bool> onMain{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        Record r(&runs, &onMain, false);
        ku::Timer::execute(&r, true);
        returned = true;
    });
    // Pumping before the worker has posted would find nothing, and the join would then never
    // return.
    ASSERT_TRUE(pumped().waitForPosted(10.0));
    EXPECT_FALSE(returned.load());
    pumped().pump();
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(onMain.load());
    EXPECT_EQ(runs.load(), 1);
}

TEST(TimerExecute, WaitOnTheMainThreadRunsAtOnce)
{
    std::atomic<int> runs{0};
    std::atomic<bool> onMain{false};
    Record r(&runs, &onMain, false);
    // Queuing here would deadlock, as the waiting thread is the one that pumps.
    ku::Timer::execute(&r, true);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(pumped().pendingCount(), 0);
}

TEST(Timer, SingleShotFiresOnceAndPeriodicKeepsFiring)
{
    int shots = 0, ticks = 0;
    ku::Timer once([&] { ++shots; });
    ku::Timer periodic([&] { ++ticks; });
    once.start(0, true);
    periodic.start(0, false);
    // An interval of 0 is due at each pump, and a periodic timer fires once per pump: two pumps
    // give one shot and two ticks.
    pumped().pump();
    pumped().pump();
    EXPECT_EQ(shots, 1);
    EXPECT_FALSE(once.isActive());
    EXPECT_EQ(ticks, 2);
    periodic.stop();
    pumped().pump();
    EXPECT_EQ(ticks, 2);
}

TEST(Timer, NotDueBeforeItsInterval)
{
    int shots = 0;
    ku::Timer t([&] { ++shots; });
    t.start(60000, true);
    pumped().pump();
    EXPECT_EQ(shots, 0);
    EXPECT_TRUE(t.isActive());
}

} // namespace
