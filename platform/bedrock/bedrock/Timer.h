#pragma once

#include "bedrock/Export.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace ku {

// A timer of the main thread, and the hand-over of calls to the main thread.
// Both run through the process's timer manager: the program installs one over
// its event loop; without it the default manager queues work until pump().
class BEDROCK_API Timer {
public:
    // A call to be run on the main thread.
    class BEDROCK_API SyncMethod {
    public:
        virtual ~SyncMethod();
        virtual void run() = 0;
        // Set to true after run() when not null. run() may delete the record.
        std::atomic<bool>* completed = nullptr;
    };

    class BEDROCK_API Manager {
    public:
        virtual ~Manager();
        // Takes the record; it runs later on the main thread. A record that never
        // runs is deleted with the manager.
        virtual void post(SyncMethod* m) = 0;
        virtual void startTimer(Timer* t) = 0;
        virtual void stopTimer(Timer* t) = 0;

    protected:
        // For managers over an event loop: a due timer is over (single-shot
        // ones become inactive) and its timeout runs.
        static void expire(Timer* t);
    };

    // Has m->run() called on the main thread. Without wait the call returns at
    // once and the record belongs to the manager until it runs. With wait the
    // caller keeps the record and blocks until it has run (on the main thread
    // itself it runs at once).
    static void execute(SyncMethod* m, bool wait);

    // Installs the process's manager; null restores the default one.
    static void setManager(Manager* m);
    static Manager& manager();

    explicit Timer(std::function<void()> onTimeout = {});
    virtual ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start(int intervalMs, bool singleShot);
    void stop();
    bool isActive() const { return _active; }
    int interval() const { return _intervalMs; }
    bool isSingleShot() const { return _singleShot; }

    // Called by the manager on the main thread when the timer is due.
    virtual void timeout();

private:
    std::function<void()> _onTimeout;
    int _intervalMs = 0;
    bool _singleShot = false;
    bool _active = false;
    friend class PumpedTimerManager;
    friend class Manager;
    double _due = 0.0;
};

// The default manager: records and due timers run when the main thread calls
// pump(); tests and programs without an event loop drive it.
class BEDROCK_API PumpedTimerManager : public Timer::Manager {
public:
    ~PumpedTimerManager() override;
    void post(Timer::SyncMethod* m) override;
    void startTimer(Timer* t) override;
    void stopTimer(Timer* t) override;

    // Runs the posted records and the due timers on the calling thread, which
    // must be the main thread; answers how many ran.
    int pump();
    // Waits until a record is posted or the time is up; true when one is pending.
    bool waitForPosted(double seconds);
    int pendingCount();

    static PumpedTimerManager& defaultManager();

private:
    std::mutex _mutex;
    std::condition_variable _posted;
    std::deque<Timer::SyncMethod*> _queue;
    std::vector<Timer*> _timers; // main thread only
};

} // namespace ku
