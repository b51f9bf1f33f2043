/*
 * Carries calls and timer work from other threads to the main thread. post() runs a call at once
 * when it is already there; otherwise it queues the record and posts a wake-up event, which comes
 * back through customEvent() to runNext(). A started timer gets a TimerPeer in the peers map, and
 * its timeout returns through fired(). Closing first installs a manager that drops calls, then
 * discards what is still queued or ticking.
 */
#include "MainThreadDispatch.h"

#include "Application.h"
#include "Notice.h"

#include "bedrock/System.h"
#include "bedrock/VersionInfo.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <string>

namespace ku::client {

namespace {

// After the program's manager has gone, a call has no main thread to run on:
// it is dropped (deleting a waited call releases its caller).
class ClosedManager : public ku::Timer::Manager {
public:
    void post(ku::Timer::SyncMethod* m) override { delete m; }
    void startTimer(ku::Timer*) override {}
    void stopTimer(ku::Timer*) override {}
};

ClosedManager gClosed;

}  // namespace

TimerPeer::TimerPeer(MainThreadDispatch* o, ku::Timer* timer) : QTimer(o), owner(o), served(timer)
{
    connect(this, &QTimer::timeout, this, &TimerPeer::fire);
}

TimerPeer::~TimerPeer()
{
    stop();
}

void TimerPeer::start(unsigned intervalMs, bool singleShot)
{
    stop();
    setSingleShot(singleShot);
    // QTimer takes an int, so longer intervals are cut: 3000000000 ms becomes 2147483647 ms, where
    // a plain cast would turn negative.
    QTimer::start(static_cast<int>(std::min<unsigned>(intervalMs, 0x7fffffff)));
}

void TimerPeer::fire()
{
    owner->fired(this);
}

void SyncCustomEvent::run()
{
    dispatch->runNext();
}

MainThreadDispatch::MainThreadDispatch()
{
    ku::Timer::setManager(this);
}

MainThreadDispatch::~MainThreadDispatch()
{
    closeDispatch();
}

void MainThreadDispatch::runRecord(ku::Timer::SyncMethod* m)
{
    std::atomic<bool>* flag = m->completed; // run() may delete the record
    m->run();
    // The release order lets a waiter that reads the flag with acquire see what run() wrote.
    if (flag)
        flag->store(true, std::memory_order_release);
}

void MainThreadDispatch::closeDispatch()
{
    if (closed)
        return;
    // New calls go to the closed manager from here. A call already inside post() meets the flag
    // set under the lock: its record is either swapped out below or deleted by its own thread.
    ku::Timer::setManager(&gClosed);
    std::deque<ku::Timer::SyncMethod*> left;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        closed = true;
        left.swap(queue);
    }
    // Besides the wake-ups, this removes queued timer starts, which would otherwise put new peers
    // into the emptied map.
    QCoreApplication::removePostedEvents(this);
    for (ku::Timer::SyncMethod* m : left)
        delete m; // never ran: a waiting caller is released
    for (auto& [timer, peer] : peers)
        delete peer;
    peers.clear();
}

void MainThreadDispatch::post(ku::Timer::SyncMethod* m)
{
    if (!m)
        return;
    if (ku::System::isMainThread() && !closed) {
        runRecord(m);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (!closed) {
            queue.push_back(m);
            m = nullptr;
        }
    }
    if (m) {
        delete m;
        return;
    }
    // Posted after the push, so the event finds its record waiting.
    QCoreApplication::postEvent(this, new SyncCustomEvent(this));
}

void MainThreadDispatch::runNext()
{
    ku::Timer::SyncMethod* m = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queue.empty())
            return;
        m = queue.front();
        queue.pop_front();
    }
    // Run outside the lock, so other threads can post meanwhile and the call itself may close the
    // dispatch.
    runRecord(m);
}

void MainThreadDispatch::customEvent(QEvent* event)
{
    if (auto* custom = dynamic_cast<CustomEvent*>(event))
        custom->run();
}

void MainThreadDispatch::startTimer(ku::Timer* t)
{
    if (!t || closed)
        return;
    const int interval = t->interval();
    const bool single = t->isSingleShot();
    if (ku::System::isMainThread()) {
        startOnMain(t, interval, single);
        return;
    }
    // Qt timers belong to the thread that runs them: the start goes over.
    QMetaObject::invokeMethod(this, [this, t, interval, single] { startOnMain(t, interval, single); },
                              Qt::QueuedConnection);
}

void MainThreadDispatch::stopTimer(ku::Timer* t)
{
    if (!t || closed)
        return;
    if (ku::System::isMainThread()) {
        stopOnMain(t);
        return;
    }
    QMetaObject::invokeMethod(this, [this, t] { stopOnMain(t); }, Qt::QueuedConnection);
}

void MainThreadDispatch::startOnMain(ku::Timer* t, int intervalMs, bool singleShot)
{
    TimerPeer*& peer = peers[t];
    if (!peer)
        peer = new TimerPeer(this, t);
    // A negative interval counts as 0. Cast straight to unsigned, -5 would become 4294967291 and
    // be cut to 2147483647 ms, nearly 25 days.
    peer->start(static_cast<unsigned>(intervalMs < 0 ? 0 : intervalMs), singleShot);
}

void MainThreadDispatch::stopOnMain(ku::Timer* t)
{
    auto it = peers.find(t);
    if (it == peers.end())
        return;
    TimerPeer* peer = it->second;
    peers.erase(it);
    peer->stop();
    peer->deleteLater(); // may be inside its own timeout
}

void MainThreadDispatch::fired(TimerPeer* peer)
{
    ku::Timer* t = peer->timer();
    // The map entry goes before expire(), so a restart inside the timeout gets a new peer that no
    // later erase removes.
    if (peer->isSingleShot()) {
        // Over: the timeout may delete or restart the timer.
        peers.erase(t);
        peer->deleteLater();
    }
    try {
        expire(t);
    } catch (const std::wstring& text) {
        // The timer goes on; the user learns what went wrong.
        notice::warning(QString::fromStdU16String(VersionInfo::getAppNameW()), QString::fromStdWString(text));
    }
}

SplashScreenHideTimer::SplashScreenHideTimer(int intervalMs)
{
    start(intervalMs, true);
}

SplashScreenHideTimer::~SplashScreenHideTimer() = default;

void SplashScreenHideTimer::timeout()
{
    if (Application* app = Application::instance())
        app->hideSplash();
}

}  // namespace ku::client
