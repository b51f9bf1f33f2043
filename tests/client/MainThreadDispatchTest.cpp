/*
 * Checks how calls, emissions and timers started on any thread end up on the main thread. Work
 * goes in through ku::Timer or an emitter, and the fixture's MainThreadDispatch delivers what
 * workers queued once the test processes Qt events. gOrder, cleared before each test, holds the
 * ids in the order they ran, and counters passed in by the tests tell how many ran on the main
 * thread. Whether a worker is joined before or after events are processed matters: one that waits
 * for its call can only finish while the main thread is processing them.
 */
#include "MainThreadDispatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>

// Qt's keyword would hide the emitter's operation.
#undef emit
#include "bedrock/System.h"
#include "kuestd/Emitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using ku::client::MainThreadDispatch;

namespace {

std::vector<int> gOrder;

// Reports its run through ranOnMain and its end through deleted, both owned by the test, which
// must keep them alive until the call is gone.
struct Call : ku::Timer::SyncMethod {
    Call(int id, std::atomic<int>* ranOnMain, bool* deleted = nullptr) : id(id), ranOnMain(ranOnMain), deleted(deleted) {}
    ~Call() override
    {
        if (deleted)
            *deleted = true;
    }
    void run() override
    {
        gOrder.push_back(id);
        if (ku::System::isMainThread())
            ++*ranOnMain;
    }
    int id;
    std::atomic<int>* ranOnMain;
    bool* deleted;
};

// A call handed over without waiting belongs to itself once it runs.
struct Posted : Call {
    using Call::Call;
    void run() override
    {
        Call::run();
        // Nobody else frees a posted call that ran, so it must come from new, and no member may be
        // touched after this line.
        delete this;
    }
};

// Processes events until the condition holds or two seconds pass.
template <class F>
bool spinUntil(F done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition met by the last batch of events still counts when the time
    // is up.
    return done();
}

void spinFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class CountingTimer : public ku::Timer {
public:
    void timeout() override
    {
        // Counted before the throw, so fired also grows for a timeout that ends in an exception.
        ++fired;
        if (throwText)
            throw std::wstring(L"timer trouble");
    }
    int fired = 0;
    bool throwText = false;
};

class MainThreadDispatchTest : public ::testing::Test {
protected:
    void SetUp() override { gOrder.clear(); }
    MainThreadDispatch dispatch;
};

}  // namespace

TEST_F(MainThreadDispatchTest, OnTheMainThreadCallsRunAtOnce)
{
    std::atomic<int> onMain{0};
    ku::Timer::execute(new Posted(1, &onMain), false); // the manager takes it
    // A waited call stays with its caller and can live on the stack; a Posted here would delete a
    // stack object.
    Call waited(2, &onMain);
    ku::Timer::execute(&waited, true);
    EXPECT_EQ(gOrder, (std::vector<int>{1, 2}));
    EXPECT_EQ(onMain.load(), 2);
}

TEST_F(MainThreadDispatchTest, WorkerCallsReachTheMainThreadInOrder)
{
    std::atomic<int> onMain{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            ku::Timer::execute(new Posted(i, &onMain), false);
    });
    // Joining before any event is processed works only because these calls do not wait.
    worker.join();
    EXPECT_TRUE(gOrder.empty()); // nothing ran on the worker
    ASSERT_TRUE(spinUntil([&] { return onMain.load() == 100; }));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(gOrder[static_cast<size_t>(i)], i);
}

TEST_F(MainThreadDispatchTest, AWaitingWorkerResumesAfterTheCallRan)
{
    std::atomic<int> onMain{0};
    std::atomic<bool> returned{false};
    int seenAtReturn = -1;
    std::thread worker([&] {
        Call call(7, &onMain);
        ku::Timer::execute(&call, true);
        seenAtReturn = onMain.load();
        returned = true;
    });
    // Events come before the join: the worker sits in execute until the main thread has run its
    // call, so joining first would hang.
    ASSERT_TRUE(spinUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(seenAtReturn, 1);
}

TEST_F(MainThreadDispatchTest, CallsAfterTheEndAreDroppedAndReleaseTheirCaller)
{
    std::atomic<int> onMain{0};
    bool pendingDeleted = false;
    std::thread([&] { ku::Timer::execute(new Posted(1, &onMain, &pendingDeleted), false); }).join();
    dispatch.closeDispatch(); // the pending call goes unrun
    EXPECT_TRUE(pendingDeleted);

    bool lateDeleted = false;
    std::atomic<bool> waitedReturned{false};
    std::thread([&] {
        ku::Timer::execute(new Posted(2, &onMain, &lateDeleted), false);
        Call waited(3, &onMain);
        ku::Timer::execute(&waited, true); // must not hang
        waitedReturned = true;
    }).join();
    EXPECT_TRUE(lateDeleted);
    EXPECT_TRUE(waitedReturned.load());
    QCoreApplication::processEvents();
    EXPECT_EQ(onMain.load(), 0);
}

TEST_F(MainThreadDispatchTest, EmissionsForAGoneEmitterAreDropped)
{
    struct Observer {
        void on(const int& v) { got.push_back(v); }
        std::vector<int> got;
    } observer;
    auto* emitter = new ku::estd::Emitter<Observer, int>();
    emitter->add(&observer);
    // Emitted on a worker, the value is still undelivered when the emitter is deleted; the events
    // processed afterwards must not reach the observer.
    std::thread([&] { emitter->emit(&Observer::on, 5); }).join();
    delete emitter;
    QCoreApplication::processEvents();
    EXPECT_TRUE(observer.got.empty());
}

TEST_F(MainThreadDispatchTest, TimersRunOnTheMainThreadAlsoWhenStartedElsewhere)
{
    CountingTimer single;
    CountingTimer repeating;
    std::thread([&] {
        single.start(10, true);
        repeating.start(5, false);
    }).join();
    ASSERT_TRUE(spinUntil([&] { return repeating.fired >= 3 && single.fired == 1; }));
    EXPECT_FALSE(single.isActive());
    EXPECT_TRUE(repeating.isActive());
    repeating.stop();
    // Events go on for 100 ms, about twenty intervals of 5 ms, so a timer that was still running
    // would raise the count.
    const int stoppedAt = repeating.fired;
    spinFor(100);
    EXPECT_EQ(repeating.fired, stoppedAt);
    EXPECT_EQ(single.fired, 1);

    // A restart takes the new interval.
    single.start(100000, true);
    // The first start alone would need 100 seconds, far beyond spinUntil's two, so a second firing
    // shows that 1 ms replaced it.
    single.start(1, true);
    EXPECT_TRUE(spinUntil([&] { return single.fired == 2; }));
}

TEST_F(MainThreadDispatchTest, ATimerThatThrowsTextKeepsRunning)
{
    CountingTimer t;
    t.throwText = true;
    t.start(1, false);
    // Two firings are needed: the second proves that the first exception did not stop the timer.
    EXPECT_TRUE(spinUntil([&] { return t.fired >= 2; }));
    t.stop();
}

TEST_F(MainThreadDispatchTest, OtherCustomEventsAreIgnored)
{
    QEvent user(static_cast<QEvent::Type>(QEvent::User + 5));
    QCoreApplication::sendEvent(&dispatch, &user);
    QEvent plain(static_cast<QEvent::Type>(1001)); // the call's number, but no call
    QCoreApplication::sendEvent(&dispatch, &plain);
    SUCCEED();
}
