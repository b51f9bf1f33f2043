#pragma once

#include "bedrock/Timer.h"

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace ku::client {

class MainThreadDispatch;

// The Qt timer behind one bedrock timer; lives on the main thread.
class TimerPeer : public QTimer {
    Q_OBJECT
public:
    TimerPeer(MainThreadDispatch* owner, ku::Timer* timer);
    ~TimerPeer() override;
    void start(unsigned intervalMs, bool singleShot);
    ku::Timer* timer() const { return served; }

private slots:
    void fire();

private:
    MainThreadDispatch* owner;
    ku::Timer* served; // not owned
};

// Base of the program's custom events: run on the main thread when delivered.
class CustomEvent : public QEvent {
public:
    explicit CustomEvent(int type) : QEvent(static_cast<QEvent::Type>(type)) {}
    virtual void run() = 0;
};

// Wakes the main thread for one call handed over. The calls themselves wait
// in the dispatch's queue (under its own lock, which thread checkers can see),
// one event per call, so they keep their order among the other events. A call
// whose event never arrives is deleted when the dispatch closes, which also
// releases a caller waiting for it.
class SyncCustomEvent : public CustomEvent {
public:
    static constexpr int eventType = 1001;
    explicit SyncCustomEvent(MainThreadDispatch* dispatch) : CustomEvent(eventType), dispatch(dispatch) {}
    void run() override;

private:
    MainThreadDispatch* dispatch;
};

// The process's timer manager over Qt's event loop: bedrock timers become Qt
// timers, and calls from other threads become events of the main thread.
// Installed by construction; once it is gone, calls are dropped.
class MainThreadDispatch : public QObject, public ku::Timer::Manager {
    Q_OBJECT
public:
    MainThreadDispatch();
    ~MainThreadDispatch() override;

    void post(ku::Timer::SyncMethod* m) override;
    void startTimer(ku::Timer* t) override;
    void stopTimer(ku::Timer* t) override;

    // Ends the service before the Qt application goes: pending calls are
    // dropped, timers stopped, and later calls dropped at once.
    void closeDispatch();
    int peerCount() const { return static_cast<int>(peers.size()); }

    // Runs a record on the calling thread as bedrock does.
    static void runRecord(ku::Timer::SyncMethod* m);

protected:
    void customEvent(QEvent* event) override;

private:
    friend class TimerPeer;
    friend class SyncCustomEvent;
    void runNext();
    void fired(TimerPeer* peer);
    void startOnMain(ku::Timer* t, int intervalMs, bool singleShot);
    void stopOnMain(ku::Timer* t);

    std::unordered_map<ku::Timer*, TimerPeer*> peers; // main thread only
    std::atomic<bool> closed{false}; // read by any thread
    std::mutex queueMutex;
    std::deque<ku::Timer::SyncMethod*> queue; // under queueMutex
};

// Hides the splash dialog when it expires (single shot).
class SplashScreenHideTimer : public ku::Timer {
public:
    explicit SplashScreenHideTimer(int intervalMs);
    ~SplashScreenHideTimer() override;
    void timeout() override;
};

}  // namespace ku::client
