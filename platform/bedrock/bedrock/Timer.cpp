/*
 * Hands calls over to the main thread and fires timers there, through an installed manager or the
 * pumped default. Timer::execute posts a record; pump() takes records off the queue in order, then
 * fires the timers that are due. A waiting caller posts a wrapper whose destruction wakes it. The
 * mutex covers just the record queue, so timers must be started, stopped and destroyed on the main
 * thread.
 */
#include "bedrock/Timer.h"

#include "bedrock/System.h"

#include <algorithm>
#include <memory>

namespace ku {
namespace {

std::atomic<Timer::Manager*> gManager{nullptr};

void runRecord(Timer::SyncMethod* m)
{
    std::atomic<bool>* flag = m->completed; // run() may delete the record
    m->run();
    if (flag)
        flag->store(true, std::memory_order_release);
}

// Carries a waited call: the caller blocks until the record has run or the
// manager dropped it without running it.
struct WaitState {
    // Shared by the waiter and the record, because the waiter can wake and return while the
    // record's destructor is still using the mutex and condition variable.
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
};

class WaitedCall : public Timer::SyncMethod {
public:
    WaitedCall(Timer::SyncMethod* inner, std::shared_ptr<WaitState> st)
        : _inner(inner), _state(std::move(st)) {}
    ~WaitedCall() override
    {
        // Signalling from the destructor covers both endings: run() deletes the record, and so
        // does a manager that drops it. In the second case the inner record's completed flag is
        // not set here.
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->finished = true;
        _state->cv.notify_all();
    }
    void run() override
    {
        // The inner record is not deleted here, as it stays with the waiting caller.
        runRecord(_inner);
        delete this;
    }

private:
    Timer::SyncMethod* _inner;
    std::shared_ptr<WaitState> _state;
};

} // namespace

Timer::SyncMethod::~SyncMethod() = default;
Timer::Manager::~Manager() = default;

void Timer::Manager::expire(Timer* t)
{
    // Cleared before the callback, so a timeout that starts the timer again leaves it active.
    if (t->_singleShot)
        t->_active = false;
    t->timeout();
}

void Timer::setManager(Manager* m)
{
    gManager.store(m, std::memory_order_release);
}

Timer::Manager& Timer::manager()
{
    Manager* m = gManager.load(std::memory_order_acquire);
    return m ? *m : PumpedTimerManager::defaultManager();
}

void Timer::execute(SyncMethod* m, bool wait)
{
    if (!m)
        return;
    if (!wait) {
        manager().post(m);
        return;
    }
    // Blocking here would deadlock, since this thread is the one that runs posted records.
    if (System::isMainThread()) {
        runRecord(m);
        return;
    }
    auto state = std::make_shared<WaitState>();
    manager().post(new WaitedCall(m, state));
    std::unique_lock<std::mutex> lock(state->mutex);
    state->cv.wait(lock, [&] { return state->finished; });
}

Timer::Timer(std::function<void()> onTimeout) : _onTimeout(std::move(onTimeout)) {}

Timer::~Timer()
{
    stop();
}

void Timer::start(int intervalMs, bool singleShot)
{
    if (_active)
        manager().stopTimer(this);
    _intervalMs = intervalMs < 0 ? 0 : intervalMs;
    _singleShot = singleShot;
    _active = true;
    manager().startTimer(this);
}

void Timer::stop()
{
    if (!_active)
        return;
    _active = false;
    manager().stopTimer(this);
}

void Timer::timeout()
{
    if (_onTimeout)
        _onTimeout();
}

PumpedTimerManager::~PumpedTimerManager()
{
    std::deque<Timer::SyncMethod*> left;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        left.swap(_queue);
    }
    for (Timer::SyncMethod* m : left)
        delete m;
}

void PumpedTimerManager::post(Timer::SyncMethod* m)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push_back(m);
    }
    _posted.notify_all();
}

void PumpedTimerManager::startTimer(Timer* t)
{
    t->_due = System::read_clockd() + t->_intervalMs / 1000.0;
    // Starting a listed timer again moves its due time without entering it twice.
    if (std::find(_timers.begin(), _timers.end(), t) == _timers.end())
        _timers.push_back(t);
}

void PumpedTimerManager::stopTimer(Timer* t)
{
    _timers.erase(std::remove(_timers.begin(), _timers.end(), t), _timers.end());
}

int PumpedTimerManager::pump()
{
    int ran = 0;
    for (;;) {
        Timer::SyncMethod* m = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_queue.empty())
                break;
            m = _queue.front();
            _queue.pop_front();
        }
        // Runs with the mutex released, so a record may post others. Those run in this same pump,
        // as the loop ends on an empty queue.
        runRecord(m);
        ++ran;
    }
    const double now = System::read_clockd();
    // A timeout may start or stop timers, so fire from a copy and re-check.
    std::vector<Timer*> due;
    for (Timer* t : _timers)
        if (t->_due <= now)
            due.push_back(t);
    for (Timer* t : due) {
        // Compares the pointer alone: a timer destroyed by an earlier timeout has left the list
        // and is skipped without being touched.
        if (std::find(_timers.begin(), _timers.end(), t) == _timers.end())
            continue;
        if (t->_singleShot) {
            t->_active = false;
            stopTimer(t);
        } else {
            // Counted from now, so missed periods are not made up. A 100 ms timer started at 0 and
            // first pumped at 350 ms fires once and is next due at 450 ms.
            t->_due = now + t->_intervalMs / 1000.0;
        }
        t->timeout();
        ++ran;
    }
    return ran;
}

bool PumpedTimerManager::waitForPosted(double seconds)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate is tested before sleeping, so a record posted earlier returns at once and a
    // spurious wake-up does not end the wait.
    return _posted.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return !_queue.empty(); });
}

int PumpedTimerManager::pendingCount()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_queue.size());
}

PumpedTimerManager& PumpedTimerManager::defaultManager()
{
    static PumpedTimerManager m;
    return m;
}

} // namespace ku
