// Threads, semaphores, the manager, alarms, timers and the queue.
#include "qxMetaObject.h"
#include "qxThread.h"
#include "servicesEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

template <class T>
struct Held {
    T* p;
    explicit Held(T* object) : p(object) {}
    ~Held() { qxRelease(p); }
    T* operator->() const { return p; }
    T* get() const { return p; }
};

// Finishes a run: its clean-up is over once the thread has been joined.
void finish(qxThread* t)
{
    void* ignored;
    ASSERT_EQ(t->waitUntilDone(true, &ignored), kSuccess);
    t->join(t);
}

TEST(Semaphore, CountsAndRefusesChangesWhileActive)
{
    Held<qxSemaphore> s(qxSemaphore::getMetaObject() ? static_cast<qxSemaphore*>(
                                                           qxSemaphore::getMetaObject()->createInstanceInDefaultPool())
                                                     : nullptr);
    ASSERT_NE(s.get(), nullptr);
    EXPECT_TRUE(s->isOfType(qxPthreadSemaphore::getMetaObject()));
    EXPECT_EQ(s->getInitialCount(), 1u);
    EXPECT_EQ(s->setInitialCount(2), kSuccess);
    EXPECT_EQ(s->getCount(), 2u);  // the initial count while inactive
    ASSERT_EQ(s->create(), kSuccess);
    EXPECT_EQ(s->setInitialCount(5), kFailure);
    EXPECT_EQ(s->setMaxCount(5), kFailure);
    EXPECT_EQ(s->wait(false), kSuccess);
    EXPECT_EQ(s->tryWait(), kSuccess);
    EXPECT_EQ(s->tryWait(), kFailure);
    EXPECT_EQ(s->getCount(), 0u);
    EXPECT_EQ(s->release(), kSuccess);
    EXPECT_EQ(s->getCount(), 1u);
    EXPECT_EQ(s->waitPolling(), kSuccess);
    s->destroy();
    EXPECT_FALSE(s->isActive());
    EXPECT_EQ(s->wait(false), kFailure);
}

std::atomic<int> gRuns{0};

void* countRun(void* arg)
{
    ++gRuns;
    return arg;
}

void* throwRun(void*)
{
    throw std::runtime_error("from the thread");
}

TEST(Thread, RunsAndAnswersTwoWaiters)
{
    Held<qxThread> t(qxCreateThread(&countRun, reinterpret_cast<void*>(0x1234)));
    ASSERT_NE(t.get(), nullptr);
    EXPECT_TRUE(t->isOfType(qxPthreadThread::getMetaObject()));
    EXPECT_EQ(t->getStackSize(), 4096u);
    EXPECT_EQ(t->_priority, qxThread::kNormal);
    int before = gRuns;
    ASSERT_EQ(t->start(), kSuccess);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(t->waitUntilDone(true, &a), kSuccess);
    EXPECT_EQ(t->waitUntilDone(true, &b), kSuccess);
    t->join(t.get());
    EXPECT_EQ(a, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(b, a);
    EXPECT_EQ(gRuns, before + 1);
    EXPECT_FALSE(t->isActive());
    // Started again: the previous run is joined first.
    ASSERT_EQ(t->start(), kSuccess);
    finish(t.get());
    EXPECT_EQ(gRuns, before + 2);
}

// The owner drops its reference as soon as the run is done, while the thread
// may still be finishing its clean-up.
TEST(Thread, TheOwnerMayLetGoOnceTheRunIsDone)
{
    int before = gRuns;
    for (int i = 0; i < 50; ++i) {
        qxThread* t = qxCreateThread(&countRun, nullptr);
        ASSERT_EQ(t->start(), kSuccess);
        ASSERT_EQ(t->waitUntilDone(true, nullptr), kSuccess);
        t->unref();
    }
    EXPECT_EQ(gRuns, before + 50);
}

TEST(Thread, AThrowingFunctionStillCleansUp)
{
    auto* manager = static_cast<qxPthreadThreadManager*>(qxGetThreadManager());
    ASSERT_NE(manager, nullptr);
    int threads = manager->getThreadCount();
    Held<qxThread> t(qxCreateThread(&throwRun, nullptr));
    clearReports();
    ASSERT_EQ(t->start(), kSuccess);
    finish(t.get());
    EXPECT_FALSE(t->isActive());
    EXPECT_EQ(manager->getThreadCount(), threads);
    EXPECT_EQ(t->getRefCount(), 1u);  // the run's reference was given back
    EXPECT_TRUE(reportsContain("ended by an exception"));
}

std::atomic<bool> gBlocked{false};

void* blockForever(void*)
{
    gBlocked = true;
    // A cancellation point outside any blocking call: the thread sanitizer
    // loses track of a thread cancelled inside one.
    for (;;) {
        pthread_testcancel();
        sched_yield();
    }
    return nullptr;
}

TEST(Thread, StopCancelsAndTheCleanUpRuns)
{
    auto* manager = static_cast<qxPthreadThreadManager*>(qxGetThreadManager());
    int threads = manager->getThreadCount();
    Held<qxThread> t(qxCreateThread(&blockForever, nullptr));
    gBlocked = false;
    ASSERT_EQ(t->start(), kSuccess);
    while (!gBlocked)
        t->yield();
    EXPECT_EQ(manager->getThreadCount(), threads + 1);
    EXPECT_EQ(t->setFunction(&countRun), kFailure);  // refused while active
    EXPECT_EQ(t->getFunction(), &blockForever);
    EXPECT_EQ(t->stop(), kSuccess);
    finish(t.get());
    EXPECT_EQ(manager->getThreadCount(), threads);
    EXPECT_EQ(t->setFunction(&countRun), kSuccess);
}

TEST(Thread, TheMasterThreadIsTheFirstAndCannotBeStopped)
{
    qxThread* master = qxGetMasterThread();
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(master->isMaster());
    EXPECT_EQ(qxGetThreadManager()->getCurrentThread(), master);
    EXPECT_EQ(master->stop(), kFailure);
    master->exit(nullptr);  // ignored
    EXPECT_TRUE(master->isEqual(master));
    Held<qxThread> other(qxCreateThread(&countRun, nullptr));
    EXPECT_FALSE(master->isEqual(other.get()));
}

TEST(Thread, SleepTakesNanoseconds)
{
    qxThread* master = qxGetMasterThread();
    auto start = std::chrono::steady_clock::now();
    master->sleep(20000000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

void* alarmFunction(void* arg)
{
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return arg;
}

TEST(Alarm, FiresAfterItsSecondsNotAtOnce)
{
    std::atomic<int> fired{0};
    Held<qxAlarm> alarm(qxCreateAlarm(1, &alarmFunction, &fired));
    ASSERT_NE(alarm.get(), nullptr);
    EXPECT_TRUE(alarm->isOfType(qxSoftwareAlarm::getMetaObject()));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(alarm->start(), kSuccess);
    {
        struct timespec t{0, 300000000};
        nanosleep(&t, nullptr);
    }
    EXPECT_EQ(fired, 0);  // 1 second, not 1 nanosecond
    void* result = nullptr;
    ASSERT_EQ(alarm->wait(true, &result), kSuccess);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(result, &fired);
}

TEST(Alarm, StopBeforeItFires)
{
    std::atomic<int> fired{0};
    Held<qxAlarm> alarm(qxCreateAlarm(30, &alarmFunction, &fired));
    ASSERT_EQ(alarm->start(), kSuccess);
    EXPECT_TRUE(alarm->isActive());
    EXPECT_EQ(alarm->stop(), kSuccess);
    auto* a = static_cast<qxSoftwareAlarm*>(alarm.get());
    finish(a->_thread);
    EXPECT_EQ(fired, 0);
}

// A timer on a clock the test moves.
class FakeTimer : public qxLongTimer {
public:
    FakeTimer() : qxLongTimer(qxNoInit{})
    {
        _startTime = _additionalTime = _resetTime = 0;
        _isStopped = true;
        _meta = nullptr;
        _countWord = 1;
    }
    int64_t now = 1000;
    int64_t currentTime() override { return now; }
};

TEST(Timer, StopStartResetAndRestart)
{
    FakeTimer t;
    EXPECT_TRUE(t.isStopped());
    t.start();
    t.now += 500;
    EXPECT_EQ(t.getElapsed(), 500);
    t.stop();
    t.now += 10000;
    EXPECT_EQ(t.getElapsed(), 500);  // stopped: it stands still
    t.start();
    t.now += 100;
    EXPECT_EQ(t.getElapsed(), 600);
    t.setResetTimeSeconds(2.0);
    t.restart();
    t.now += 1;
    EXPECT_EQ(t.getElapsed(), 2000000001);
    EXPECT_DOUBLE_EQ(t.getResetTimeSeconds(), 2.0);
    t.resetAndStop();
    EXPECT_EQ(t.getElapsed(), 2000000000);
    t.reset();
    EXPECT_EQ(t.getElapsed(), 2000000000);
    EXPECT_DOUBLE_EQ(qxLongTimer::toSeconds(1500000000), 1.5);
}

TEST(Timer, TheRealTimerCountsNanoseconds)
{
    Held<qxLongTimer> t(qxCreateLongTimer());
    ASSERT_NE(t.get(), nullptr);
    EXPECT_TRUE(t->isOfType(qxWin32LongTimer::getMetaObject()));
    EXPECT_EQ(t->getTickLength(), 1);
    t->start();
    qxGetMasterThread()->sleep(5000000);
    t->stop();
    EXPECT_GE(t->getElapsed(), 5000000);
    EXPECT_LT(t->getElapsed(), 5000000000LL);
}

TEST(Queue, GrowsToItsMaximumAndKeepsOrder)
{
    Held<qxQueue> q(qxCreateQueue());
    ASSERT_NE(q.get(), nullptr);
    EXPECT_EQ(q->getCapacity(), 4u);
    EXPECT_EQ(q->getMaxCapacity(), 8192u);
    ASSERT_EQ(q->setMaxCapacity(8), kSuccess);
    for (intptr_t i = 1; i <= 8; ++i) {
        ASSERT_EQ(q->insert(reinterpret_cast<void*>(i), false), kSuccess) << i;
        EXPECT_EQ(q->getCapacity(), i <= 4 ? 4u : 8u);
    }
    EXPECT_TRUE(q->isFull());
    EXPECT_EQ(q->insert(reinterpret_cast<void*>(9), false), kFailure);
    EXPECT_EQ(q->getCount(), 8u);
    for (intptr_t i = 1; i <= 8; ++i) {
        void* e = nullptr;
        ASSERT_EQ(q->remove(&e, false), kSuccess);
        EXPECT_EQ(e, reinterpret_cast<void*>(i));
    }
    void* e;
    EXPECT_EQ(q->remove(&e, false), kFailure);
    EXPECT_EQ(q->setCapacity(1), kSuccess);  // empty: nothing lost
    EXPECT_EQ(q->getCapacity(), 1u);
    EXPECT_EQ(q->setCapacity(9), kFailure);  // above the maximum
}

TEST(Queue, ResizingKeepsTheElementsInOrder)
{
    Held<qxQueue> q(qxCreateQueue());
    for (intptr_t i = 1; i <= 3; ++i)
        q->insert(reinterpret_cast<void*>(i), true);
    void* e;
    q->remove(&e, true);
    q->insert(reinterpret_cast<void*>(4), true);
    q->insert(reinterpret_cast<void*>(5), true);  // wraps the ring
    EXPECT_EQ(q->setCapacity(2), kFailure);      // below the count
    ASSERT_EQ(q->setCapacity(6), kSuccess);
    ASSERT_EQ(q->setMaxCapacity(4), kSuccess);   // shrinks to 4
    EXPECT_EQ(q->getCapacity(), 4u);
    EXPECT_EQ(q->getMaxCapacity(), 4u);
    for (intptr_t i = 2; i <= 5; ++i) {
        ASSERT_EQ(q->remove(&e, false), kSuccess);
        EXPECT_EQ(e, reinterpret_cast<void*>(i));
    }
}

struct InserterArgs {
    qxQueue* queue;
    intptr_t first;
    int count;
};

void* inserter(void* arg)
{
    auto* a = static_cast<InserterArgs*>(arg);
    for (int i = 0; i < a->count; ++i)
        a->queue->insert(reinterpret_cast<void*>(a->first + i), true);
    return nullptr;
}

// Two inserters against a full queue at its maximum: blocking inserts wait for
// room instead of overwriting, and every element comes out once, each
// inserter's in its own order.
TEST(Queue, TwoConcurrentInsertersLoseNothing)
{
    Held<qxQueue> q(qxCreateQueue());
    ASSERT_EQ(q->setMaxCapacity(8), kSuccess);
    const int perThread = 40;
    InserterArgs a{q.get(), 1000, perThread}, b{q.get(), 2000, perThread};
    Held<qxThread> ta(qxCreateThread(&inserter, &a)), tb(qxCreateThread(&inserter, &b));
    ASSERT_EQ(ta->start(), kSuccess);
    ASSERT_EQ(tb->start(), kSuccess);
    std::vector<intptr_t> seen;
    while (seen.size() < size_t(2 * perThread)) {
        void* e = nullptr;
        if (q->remove(&e, true) == kSuccess)
            seen.push_back(reinterpret_cast<intptr_t>(e));
        EXPECT_LE(q->getCapacity(), 8u);
    }
    finish(ta.get());
    finish(tb.get());
    std::set<intptr_t> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), size_t(2 * perThread));
    intptr_t lastA = 0, lastB = 0;
    for (intptr_t v : seen) {
        intptr_t& last = v < 2000 ? lastA : lastB;
        EXPECT_GT(v, last);
        last = v;
    }
    void* e;
    EXPECT_EQ(q->remove(&e, false), kFailure);
}

}  // namespace
