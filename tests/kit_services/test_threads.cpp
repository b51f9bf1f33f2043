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

TEST(Semaphore, AFullCountRefusesARelease)
{
    Held<qxSemaphore> s(qxCreateSemaphore(0xFFFFFFFFu, 1));  // held at the largest count
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(s->getCount(), 2147483647u);
    EXPECT_EQ(s->release(), kFailure);
    EXPECT_EQ(s->getCount(), 2147483647u);
    EXPECT_EQ(s->tryWait(), kSuccess);
    EXPECT_EQ(s->signal(), kSuccess);
    EXPECT_EQ(s->getCount(), 2147483647u);
}

struct LockRun {
    qxSemaphore* lock;
    int rounds;
    long* shared;  // changed only while the lock is held
};

void* lockRounds(void* arg)
{
    auto* r = static_cast<LockRun*>(arg);
    for (int i = 0; i < r->rounds; ++i) {
        if (i % 3 == 0) {
            while (r->lock->tryWait() != kSuccess)
                sched_yield();
        } else {
            r->lock->wait(true);
        }
        long v = *r->shared;
        if (i % 7 == 0)
            sched_yield();  // widen the window a second holder would use
        *r->shared = v + 1;
        r->lock->release();
    }
    return nullptr;
}

// A semaphore of count 1 as a lock under four threads mixing blocking waits
// and tries: every increment survives, and the count ends where it began.
TEST(Semaphore, AsALockUnderFourThreadsLosesNoUpdate)
{
    Held<qxSemaphore> lock(qxCreateSemaphore(1, 1));
    ASSERT_NE(lock.get(), nullptr);
    long shared = 0;
    const int rounds = 20000;
    LockRun run{lock.get(), rounds, &shared};
    std::vector<qxThread*> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(qxCreateThread(&lockRounds, &run));
        ASSERT_EQ(threads.back()->start(), kSuccess);
    }
    for (qxThread* t : threads) {
        finish(t);
        t->unref();
    }
    EXPECT_EQ(shared, 4L * rounds);
    EXPECT_EQ(lock->getCount(), 1u);
}

struct Traffic {
    qxSemaphore* items;
    int perProducer;
    std::atomic<int> taken{0};
    std::atomic<bool> tryOnly{false};
};

void* produce(void* arg)
{
    auto* t = static_cast<Traffic*>(arg);
    for (int i = 0; i < t->perProducer; ++i) {
        t->items->release();
        if (i % 64 == 0)
            sched_yield();
    }
    return nullptr;
}

void* consume(void* arg)
{
    auto* t = static_cast<Traffic*>(arg);
    for (int i = 0; i < t->perProducer; ++i) {
        if (t->tryOnly) {
            while (t->items->tryWait() != kSuccess)
                sched_yield();
        } else if (t->items->wait(true) != kSuccess) {
            continue;
        }
        ++t->taken;
    }
    return nullptr;
}

// Producers and consumers of a counting semaphore that starts empty: the
// consumers sleep often, so a lost wake-up leaves one asleep for good and a
// lost count leaves the total short.
TEST(Semaphore, ProducersAndSleepingConsumersLoseNoCountAndNoWakeUp)
{
    for (bool someTry : {false, true}) {
        SCOPED_TRACE(someTry ? "with a consumer that only tries" : "blocking consumers");
        Held<qxSemaphore> items(qxCreateSemaphore(0, 2147483647u));
        ASSERT_NE(items.get(), nullptr);
        Traffic traffic, trying;
        traffic.items = trying.items = items.get();
        traffic.perProducer = trying.perProducer = 5000;
        trying.tryOnly = true;
        const int pairs = 3;
        std::vector<qxThread*> threads;
        for (int i = 0; i < pairs; ++i) {
            Traffic* side = someTry && i == 0 ? &trying : &traffic;
            threads.push_back(qxCreateThread(&consume, side));
            threads.push_back(qxCreateThread(&produce, side));
        }
        for (qxThread* t : threads)
            ASSERT_EQ(t->start(), kSuccess);
        const int expected = pairs * traffic.perProducer;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (traffic.taken + trying.taken < expected && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        EXPECT_EQ(traffic.taken + trying.taken, expected) << "a consumer sleeps with counts left";
        for (int i = traffic.taken + trying.taken; i < expected; ++i)
            items->release();  // frees a stuck consumer so the test can end
        for (qxThread* t : threads) {
            finish(t);
            t->unref();
        }
        EXPECT_EQ(items->getCount(), 0u);
        EXPECT_EQ(items->tryWait(), kFailure);
    }
}

struct Handover {
    qxSemaphore* sema;
    bool late;
};

void* releaseOnce(void* arg)
{
    auto* h = static_cast<Handover*>(arg);
    if (h->late)
        usleep(200);  // the waiter is asleep by now
    h->sema->release();
    return nullptr;
}

// The waiter frees the semaphore the moment its wait returns, while the
// releasing thread may still be inside its release: nothing of the semaphore
// may be touched once the count is given (the sanitizer builds see it).
TEST(Semaphore, AWaiterMayFreeTheSemaphoreAsSoonAsItsWaitReturns)
{
    for (int i = 0; i < 200; ++i) {
        qxSemaphore* s = qxCreateSemaphore(0, 1);
        ASSERT_NE(s, nullptr);
        Handover h{s, i % 2 == 1};
        qxThread* t = qxCreateThread(&releaseOnce, &h);
        ASSERT_EQ(t->start(), kSuccess);
        ASSERT_EQ(s->wait(true), kSuccess);
        s->unref();
        finish(t);
        t->unref();
    }
}

struct Sleeper {
    qxSemaphore* sema;
    std::atomic<bool> inside{false};
    std::atomic<int> woke{0};
};

void* sleepOnSemaphore(void* arg)
{
    auto* s = static_cast<Sleeper*>(arg);
    s->inside = true;
    if (s->sema->wait(true) == kSuccess)
        ++s->woke;
    return nullptr;
}

void* spinOnLock(void* arg)
{
    auto* s = static_cast<Sleeper*>(arg);
    s->inside = true;
    for (;;) {
        s->sema->wait(true);
        s->sema->release();
    }
    return nullptr;
}

// Stopping a kit thread asleep in a wait: it ends, takes no count, and the
// semaphore goes on counting and waking the others.
TEST(Semaphore, AWaiterStoppedWhileAsleepTakesNothingAndWakesNoLess)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer keeps a thread cancelled inside a semaphore wait
    // marked as blocked and drops its later synchronisation.
    GTEST_SKIP() << "cancellation inside a blocking call under the thread sanitizer";
#endif
    Held<qxSemaphore> s(qxCreateSemaphore(0, 1));
    Sleeper stopped{s.get()}, other{s.get()};
    Held<qxThread> a(qxCreateThread(&sleepOnSemaphore, &stopped));
    Held<qxThread> b(qxCreateThread(&sleepOnSemaphore, &other));
    ASSERT_EQ(a->start(), kSuccess);
    ASSERT_EQ(b->start(), kSuccess);
    while (!stopped.inside || !other.inside)
        sched_yield();
    usleep(20000);  // both asleep in the wait
    EXPECT_EQ(a->stop(), kSuccess);
    finish(a.get());
    EXPECT_EQ(stopped.woke, 0);
    EXPECT_EQ(s->getCount(), 0u);
    EXPECT_EQ(s->release(), kSuccess);
    finish(b.get());
    EXPECT_EQ(other.woke, 1);
    EXPECT_EQ(s->getCount(), 0u);
    EXPECT_EQ(s->release(), kSuccess);
    EXPECT_EQ(s->getCount(), 1u);
    EXPECT_EQ(s->tryWait(), kSuccess);
}

// A blocking wait is a cancellation point even when it need not block: a
// thread that only ever finds its semaphore free can still be stopped.
TEST(Semaphore, ABlockingWaitThatNeedNotBlockStillLetsAStopThrough)
{
    Held<qxSemaphore> s(qxCreateSemaphore(1, 1));
    Sleeper spinner{s.get()};
    Held<qxThread> t(qxCreateThread(&spinOnLock, &spinner));
    ASSERT_EQ(t->start(), kSuccess);
    while (!spinner.inside)
        sched_yield();
    EXPECT_EQ(t->stop(), kSuccess);
    finish(t.get());
    EXPECT_FALSE(t->isActive());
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

// The owner lets go without waiting, at about the moment the thread ends:
// whichever release is the last, the thread's clean-up posts its done
// semaphore before the semaphore goes (a sanitizer build sees a late post).
TEST(Thread, TheOwnerMayLetGoWhileTheThreadIsEnding)
{
    static std::atomic<int> ended{0};
    ended = 0;
    const int runs = 150;
    for (int i = 0; i < runs; ++i) {
        qxThread* t = qxCreateThread(
            [](void*) -> void* {
                ended.fetch_add(1);
                return nullptr;
            },
            nullptr);
        ASSERT_NE(t, nullptr);
        int before = ended.load();
        ASSERT_EQ(t->start(), kSuccess);
        // Spin until the function has returned, plus a varying little while.
        while (ended.load() == before)
            sched_yield();
        for (int spin = 0; spin < (i % 40); ++spin)
            sched_yield();
        t->unref();
    }
    EXPECT_EQ(ended.load(), runs);
    usleep(20000);  // the last clean-ups end before the next test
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
