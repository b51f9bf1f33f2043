// Threads, counting semaphores, the thread manager, one-shot alarms, long
// timers and the growable thread-safe queue, over POSIX threads.
#pragma once

#include "qxClass.h"
#include "qxNamedObject.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxResult.h"

#include <cstdint>
#include <pthread.h>

class qxThread;

class qxSemaphore : public qxNamedObject {
    QX_DECLARE_CLASS(qxSemaphore, qxNamedObject)

public:
    virtual qxResult create() { return kFailure; }
    virtual void destroy() {}
    virtual bool isActive() { return false; }
    virtual qxResult setInitialCount(unsigned /*count*/) { return kFailure; }
    virtual unsigned getInitialCount() { return 0; }
    virtual qxResult setMaxCount(unsigned /*count*/) { return kFailure; }
    virtual unsigned getMaxCount() { return 0; }
    virtual unsigned getCount() { return 0; }
    virtual qxResult release() { return kFailure; }
    virtual qxResult signal() { return kFailure; }
    virtual qxResult wait(bool /*block*/) { return kFailure; }
    virtual qxResult tryWait() { return kFailure; }
    virtual qxResult waitPolling() { return kFailure; }
};

// The lock of a pool: a stop of a kit thread inside a pool would leak the
// block it was freeing or end the process from a destructor, so taking it is
// never a cancellation point: a free lock is taken by a try (which never is
// one), a held one is waited for with cancellation off.
inline void qxWaitLockNoCancel(qxSemaphore* lock)
{
    if (lock->tryWait() == kSuccess)
        return;
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    lock->wait(true);
    pthread_setcancelstate(state, &state);
}

// A new active semaphore with the given counts (null when it cannot be made).
qxSemaphore* qxCreateSemaphore(unsigned initialCount, unsigned maxCount, qxMemoryPool* pool = nullptr);

class qxPthreadSemaphore : public qxSemaphore {
    QX_DECLARE_CLASS(qxPthreadSemaphore, qxSemaphore)

public:
    void construct() override;
    void destruct() override;

    qxResult create() override;
    void destroy() override;
    bool isActive() override;
    qxResult setInitialCount(unsigned count) override;
    unsigned getInitialCount() override;
    qxResult setMaxCount(unsigned count) override;
    unsigned getMaxCount() override;
    unsigned getCount() override;
    qxResult release() override;
    qxResult signal() override;
    qxResult wait(bool block) override;
    qxResult tryWait() override;
    qxResult waitPolling() override;

    // Fields, in order.
    uint32_t _initCount;
    uint32_t _maxCount;
    bool _active;
    void* _sem;  // the count is the POSIX semaphore's own value
};

class qxThread : public qxNamedObject {
    QX_DECLARE_CLASS(qxThread, qxNamedObject)

public:
    enum Priority { kFirst = 0, kLow = 50, kNormal = 128, kHigh = 200, kUrgent = 255, kLast = 255 };
    enum Type { kUser = 0, kSystem = 1 };
    enum Scope { kLocal = 0, kGlobal = 1, kGlobalBound = 2 };
    enum State { kJoinable = 0, kUnJoinable = 1 };
    enum StopType { kImmediate = 0, kDeferred = 1 };
    typedef void* (*Function)(void* argument);

    // The stack size every thread gets at least: kit code keeps 4 KB text
    // buffers on the stack, and POSIX refuses sizes below its minimum.
    static constexpr unsigned kMinimumStackSize = 256 * 1024;

    virtual bool isEqual(qxThread* /*other*/) { return false; }
    virtual qxResult join(qxThread* /*thread*/) { return kFailure; }
    virtual qxResult sleep(int64_t /*nanoseconds*/) { return kFailure; }
    virtual void exit(void* /*value*/) {}
    virtual qxResult suspend() { return kFailure; }
    virtual qxResult resume() { return kFailure; }
    virtual void yield() {}
    virtual qxResult start() { return kFailure; }
    virtual qxResult stop() { return kFailure; }
    virtual bool isActive() { return false; }
    virtual qxResult setFunction(Function function);
    virtual Function getFunction() { return _function; }
    virtual qxResult setArgument(void* argument);
    virtual void* getArgument() { return _arg; }
    virtual qxResult setStack(void* stack, unsigned size);
    virtual void* getStack() { return _stack; }
    virtual qxResult setStackSize(unsigned size);
    virtual unsigned getStackSize() { return _stackSize; }
    virtual qxResult waitUntilDone(bool /*block*/, void** /*exitValue*/) { return kFailure; }
    virtual int getStackAlignment() { return 4; }
    virtual int getConcurrency() { return 1; }
    virtual qxResult stopWithType(int /*stopType*/) { return stop(); }
    virtual qxResult stopAndWait() { return stop(); }
    virtual void adoptCurrentThread() {}
    virtual qxResult setCancelType(bool /*asynchronous*/) { return kFailure; }
    virtual void testCancel() {}

    bool isMaster() const { return _isMaster; }

    // Fields, in order.
    int32_t _type;
    int32_t _scope;
    int32_t _state;
    int32_t _priority;
    void* _arg;
    void* _stack;
    uint32_t _stackSize;
    Function _function;
    bool _isMaster;
    bool _userStack;
};

// A new thread object (a qxPthreadThread), inactive.
qxThread* qxCreateThread(qxThread::Function function, void* argument, qxMemoryPool* pool = nullptr);

class qxPthreadThread : public qxThread {
    QX_DECLARE_CLASS(qxPthreadThread, qxThread)

public:
    void construct() override;
    void destruct() override;

    bool isEqual(qxThread* other) override;
    qxResult join(qxThread* thread) override;
    qxResult sleep(int64_t nanoseconds) override;
    void exit(void* value) override;
    void yield() override;
    qxResult start() override;
    qxResult stop() override;
    bool isActive() override;
    qxResult setFunction(Function function) override;
    qxResult setArgument(void* argument) override;
    qxResult setStack(void* stack, unsigned size) override;
    qxResult setStackSize(unsigned size) override;
    qxResult waitUntilDone(bool block, void** exitValue) override;
    void adoptCurrentThread() override;
    qxResult setCancelType(bool asynchronous) override;
    void testCancel() override;

    // Whether the handle is the calling thread's.
    bool isCallingThread();

    // Fields, in order.
    qxSemaphore* _threadIDLock;
    qxSemaphore* _threadDoneSema;
    void* _result;
    bool _isActive;
    uint64_t _threadID;
    // Not fields: whether _threadID holds a thread, and whether it was joined.
    bool _hasThreadID;

private:
    static void* entry(void* self);
    void finishRun();
    friend struct qxThreadRunGuard;
};

QX_DECLARE_OBJECT_LIST(qxThreadList, qxThread)
QX_DECLARE_NON_COUNTED_OBJECT_LIST(qxNonRefCountedThreadList, qxThread)

class qxThreadManager : public qxObject {
    QX_DECLARE_CLASS(qxThreadManager, qxObject)

public:
    virtual qxThread* getCurrentThread() { return nullptr; }
    virtual void addThread(qxThread* /*thread*/) {}
    virtual void removeThread(qxThread* /*thread*/) {}

    // Fields, in order.
    qxNonRefCountedThreadList* _threadList;
    qxSemaphore* _sema;
};

class qxPthreadThreadManager : public qxThreadManager {
    QX_DECLARE_CLASS(qxPthreadThreadManager, qxThreadManager)

public:
    void construct() override;
    void destruct() override;
    qxThread* getCurrentThread() override;
    void addThread(qxThread* thread) override;
    void removeThread(qxThread* thread) override;
    int getThreadCount();
};

// The process-wide manager, made on first use with the calling thread adopted
// as its master thread; destroyed (master thread released) at kit shut-down.
qxThreadManager* qxGetThreadManager();
// The manager when there is one; never makes one (a thread ending after the kit's exit).
qxThreadManager* qxFindThreadManager();
qxThread* qxGetMasterThread();
void qxDestroyThreadManager();

class qxAlarm : public qxObject {
    QX_DECLARE_CLASS(qxAlarm, qxObject)

public:
    virtual qxResult wait(bool /*block*/, void** /*result*/) { return kFailure; }
    virtual qxResult start() { return kFailure; }
    virtual qxResult stop() { return kFailure; }
    virtual bool isActive() { return false; }

    // Fields, in order.
    uint64_t _seconds;
    qxThread::Function _function;
    void* _arg;
};

class qxSoftwareAlarm : public qxAlarm {
    QX_DECLARE_CLASS(qxSoftwareAlarm, qxAlarm)

public:
    void construct() override;
    void destruct() override;
    qxResult wait(bool block, void** result) override;
    qxResult start() override;
    qxResult stop() override;
    bool isActive() override;

    // Fields, in order.
    qxThread* _thread;
    void* _result;

private:
    static void* body(void* alarm);
};

// A new alarm that calls function(argument) seconds after its start.
qxAlarm* qxCreateAlarm(uint64_t seconds, qxThread::Function function, void* argument, qxMemoryPool* pool = nullptr);

class qxTimer : public qxObject {
    QX_DECLARE_CLASS(qxTimer, qxObject)
};

class qxLongTimer : public qxTimer {
    QX_DECLARE_CLASS(qxLongTimer, qxTimer)

public:
    virtual double getTickLengthSeconds();
    virtual int64_t getTickLength() { return 0; }
    virtual double getElapsedSeconds();
    virtual int64_t getElapsed();
    virtual void start();
    virtual void stop();
    virtual void reset();
    virtual void resetAndStop();
    virtual void restart();
    virtual void setResetTime(int64_t nanoseconds) { _resetTime = nanoseconds; }
    virtual void setResetTimeSeconds(double seconds);
    virtual double getResetTimeSeconds();
    virtual int64_t getResetTime() { return _resetTime; }
    virtual bool isStopped() { return _isStopped; }
    virtual int64_t currentTime() { return 0; }

    static double toSeconds(int64_t nanoseconds);

    // Fields, in order.
    int64_t _startTime;
    int64_t _additionalTime;
    int64_t _resetTime;
    bool _isStopped;
};

class qxWin32LongTimer : public qxLongTimer {
    QX_DECLARE_CLASS(qxWin32LongTimer, qxLongTimer)

public:
    int64_t getTickLength() override;
    int64_t currentTime() override;
};

// A new long timer (a qxWin32LongTimer), stopped.
qxLongTimer* qxCreateLongTimer(qxMemoryPool* pool = nullptr);

class qxQueue : public qxObject {
    QX_DECLARE_CLASS(qxQueue, qxObject)

public:
    void construct() override;
    void destruct() override;

    virtual qxResult allocate() { return kFailure; }
    virtual void free() {}
    virtual bool isAllocated() { return false; }
    virtual qxResult insert(void* /*element*/, bool /*block*/) { return kFailure; }
    virtual qxResult remove(void** /*element*/, bool /*block*/) { return kFailure; }
    virtual unsigned getCount() { return 0; }
    virtual bool isFull() { return false; }
    virtual qxResult setCapacity(unsigned /*count*/) { return kFailure; }
    virtual unsigned getCapacity() { return 0; }
    virtual qxResult setMaxCapacity(unsigned /*count*/) { return kFailure; }
    virtual unsigned getMaxCapacity() { return 0; }

    // Fields, in order.
    qxThreadList* _serviceThreads;
};

class qxStandardQueue : public qxQueue {
    QX_DECLARE_CLASS(qxStandardQueue, qxQueue)

public:
    void construct() override;
    void destruct() override;

    qxResult allocate() override;
    void free() override;
    bool isAllocated() override;
    qxResult insert(void* element, bool block) override;
    qxResult remove(void** element, bool block) override;
    unsigned getCount() override;
    bool isFull() override;
    qxResult setCapacity(unsigned count) override;
    unsigned getCapacity() override;
    qxResult setMaxCapacity(unsigned count) override;
    unsigned getMaxCapacity() override;

    // Fields, in order.
    qxSemaphore* _insertLock;
    qxSemaphore* _removeLock;
    qxSemaphore* _queueSema;
    uint32_t _capacity;
    uint32_t _insertElement;
    uint32_t _removeElement;
    void** _data;
    uint32_t _maxCapacity;
    // Not a field: slots in use, from the insert until the element is taken.
    int32_t _used;

private:
    qxResult resize(unsigned count);
};

// A new queue (a qxStandardQueue) with capacity 4 and maximum 8192.
qxQueue* qxCreateQueue(qxMemoryPool* pool = nullptr);
