/*
 * Semaphores, threads, a thread registry and delayed calls built on POSIX threads, behind abstract
 * classes whose metaobjects lead to the concrete ones. A started thread is entered in the
 * manager's list with a reference of its own, runs its function inside entry, and passes through
 * finishRun however it ends, which unlists it, drops that reference and posts the done semaphore.
 * The manager is made on first use, together with a master object for the thread that asked first.
 * An alarm is a thread that sleeps and then calls a function. Where both are needed, the manager's
 * semaphore is taken before a thread's ID lock.
 */
#include "qxThread.h"

#include "qxCore.h"
#include "qxCoreEnums.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxTypedMetaFields.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

namespace {

// The fields stay plain types and are read and written through these two. The acquire load pairs
// with the release store, so a thread that sees a flag set also sees what was written before it.
template <class T>
T loadAtomic(const T& value)
{
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}
template <class T>
void storeAtomic(T& target, T value)
{
    __atomic_store_n(&target, value, __ATOMIC_RELEASE);
}

void sleepNanoseconds(int64_t nanoseconds)
{
    if (nanoseconds <= 0)
        return;
    // Splits the time into whole seconds and the rest: 2500000000 becomes 2 s and 500000000 ns. A
    // signal ends nanosleep early with the unslept time in remaining, so the loop goes on with
    // that and the total is not cut short.
    timespec request{time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

void uintDefault1(qxMetaField* f)
{
    static_cast<qxUnsignedIntMetaField*>(f)->setDefault(1u);
}
void stackDefault(qxMetaField* f)
{
    static_cast<qxUnsignedIntMetaField*>(f)->setDefault(4096u);
}
void priorityField(qxMetaField* f)
{
    auto* e = static_cast<qxEnumMetaField*>(f);
    e->setEnumFunction(&qxThread_Priority_getMetaEnum);
    e->setDefault(int32_t(qxThread::kNormal));
}
void typeField(qxMetaField* f)
{
    static_cast<qxEnumMetaField*>(f)->setEnumFunction(&qxThread_Type_getMetaEnum);
}
void scopeField(qxMetaField* f)
{
    static_cast<qxEnumMetaField*>(f)->setEnumFunction(&qxThread_Scope_getMetaEnum);
}
void stateField(qxMetaField* f)
{
    static_cast<qxEnumMetaField*>(f)->setEnumFunction(&qxThread_State_getMetaEnum);
}
void notPersistent(qxMetaField* f)
{
    f->_persistent = false;
}

qxMetaObject* semaphoreProxy()
{
    return qxPthreadSemaphore::getMetaObject();
}
qxMetaObject* threadProxy()
{
    return qxPthreadThread::getMetaObject();
}
qxMetaObject* managerProxy()
{
    return qxPthreadThreadManager::getMetaObject();
}
qxMetaObject* alarmProxy()
{
    return qxSoftwareAlarm::getMetaObject();
}

// The abstract classes' options name their concrete classes here. The qxCreate functions below ask
// only the abstract metaobject for an instance, so another implementation is put in by changing
// the proxy.
const qxClassOptions kSemaphoreOptions = {nullptr, nullptr, nullptr, &semaphoreProxy, nullptr, nullptr};
const qxClassOptions kThreadOptions = {nullptr, nullptr, nullptr, &threadProxy, nullptr, nullptr};
const qxClassOptions kManagerOptions = {nullptr, nullptr, nullptr, &managerProxy, nullptr, nullptr};
const qxClassOptions kAlarmOptions = {nullptr, nullptr, nullptr, &alarmProxy, nullptr, nullptr};

// The count is the POSIX semaphore's own value. Its waits and posts are one
// compare-exchange while no thread has to block and go to the kernel only
// when one must sleep or be woken; a post touches nothing of the semaphore
// once its count is given, so a woken waiter may free it at once; and a
// blocking wait is a cancellation point. A second counter kept beside it
// would cost one more atomic operation in every wait and post.
sem_t* semaphoreOf(void* holder)
{
    return static_cast<sem_t*>(holder);
}

pthread_t handleOf(uint64_t id)
{
    pthread_t t;
    std::memcpy(&t, &id, sizeof t);
    return t;
}

// The handle is copied as bytes because pthread_t is an opaque type. Starting from zero gives
// bytes the handle does not fill a fixed value, which lets join compare two stored IDs as numbers.
uint64_t idOf(pthread_t t)
{
    static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "the thread handle fits its field");
    uint64_t id = 0;
    std::memcpy(&id, &t, sizeof t);
    return id;
}

// glibc's cancellation unwinding leaves the address sanitizer's marks of the
// frames it removed; clear them below this frame before unwinding goes on.
#if defined(__SANITIZE_ADDRESS__)
#define QX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef QX_ADDRESS_SANITIZER
}  // namespace
extern "C" void __asan_unpoison_memory_region(void const volatile* address, size_t size);
namespace {
// Must not be inlined: the address of its own frame marks the border. The stack grows downwards,
// so everything from the low end of the stack up to here belonged to frames that the unwinding has
// already removed, while entry's frame lies above and keeps its marks.
__attribute__((noinline)) void forgetUnwoundFrames()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    char* here = static_cast<char*>(__builtin_frame_address(0));
    char* bottom = static_cast<char*>(low);
    if (here > bottom && here < bottom + size)
        __asan_unpoison_memory_region(bottom, size_t(here - bottom));
}
#else
void forgetUnwoundFrames() {}
#endif

// Waits on a semaphore used as a lock, also where it cannot fail.
void lock(qxSemaphore* s)
{
    if (s)
        s->wait(true);
}
void unlock(qxSemaphore* s)
{
    if (s)
        s->release();
}

}  // namespace

// ---- semaphores -----------------------------------------------------------------

QX_NO_FIELDS(qxSemaphore)
QX_DEFINE_ABSTRACT_CLASS_WITH(qxSemaphore, &kSemaphoreOptions)

QX_BEGIN_FIELDS(qxPthreadSemaphore)
    QX_FIELD_WITH(_initCount, qxUnsignedIntMetaField, uintDefault1)
    QX_FIELD_WITH(_maxCount, qxUnsignedIntMetaField, uintDefault1)
    QX_FIELD(_active, qxBoolMetaField)
    QX_FIELD_WITH(_sem, qxRawRefMetaField, notPersistent)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxPthreadSemaphore)

qxSemaphore* qxCreateSemaphore(unsigned initialCount, unsigned maxCount, qxMemoryPool* pool)
{
    qxMetaObject* meta = qxSemaphore::getMetaObject();
    auto* s = meta ? static_cast<qxSemaphore*>(meta->createInstance(pool)) : nullptr;
    if (!s)
        return nullptr;
    // The counts can be set only while the semaphore is inactive, so both come before create().
    s->setInitialCount(initialCount);
    s->setMaxCount(maxCount);
    if (s->create() != kSuccess) {
        s->unref();
        return nullptr;
    }
    return s;
}

void qxPthreadSemaphore::construct()
{
    qxSemaphore::construct();
    _active = false;
    _sem = malloc(sizeof(sem_t));
}

void qxPthreadSemaphore::destruct()
{
    destroy();
    if (_sem)
        free(_sem);
    _sem = nullptr;
    qxSemaphore::destruct();
}

// Creating an active semaphore succeeds and leaves its count alone; a second sem_init on a
// semaphore in use would be undefined. To start again from a new count, call destroy(), set the
// count, then create(), as qxPthreadThread::start does.
qxResult qxPthreadSemaphore::create()
{
    if (!_sem || _active)
        return _active ? kSuccess : kFailure;
    unsigned value = _initCount > unsigned(SEM_VALUE_MAX) ? unsigned(SEM_VALUE_MAX) : _initCount;
    if (sem_init(semaphoreOf(_sem), 0, value) != 0)
        return kFailure;
    // Set last, so a thread that finds the flag on also finds the semaphore initialised.
    storeAtomic(_active, true);
    return kSuccess;
}

void qxPthreadSemaphore::destroy()
{
    if (!loadAtomic(_active))
        return;
    sem_destroy(semaphoreOf(_sem));
    storeAtomic(_active, false);
}

bool qxPthreadSemaphore::isActive()
{
    return loadAtomic(_active);
}

qxResult qxPthreadSemaphore::setInitialCount(unsigned count)
{
    if (loadAtomic(_active))
        return kFailure;
    _initCount = count;
    return kSuccess;
}

unsigned qxPthreadSemaphore::getInitialCount()
{
    return _initCount;
}

qxResult qxPthreadSemaphore::setMaxCount(unsigned count)
{
    if (loadAtomic(_active))
        return kFailure;
    _maxCount = count;
    return kSuccess;
}

unsigned qxPthreadSemaphore::getMaxCount()
{
    return _maxCount;
}

// While inactive this answers with the count that create() would start from. POSIX allows a
// negative value to stand for the number of waiters; that is reported as 0.
unsigned qxPthreadSemaphore::getCount()
{
    if (!loadAtomic(_active))
        return _initCount;
    int value = 0;
    if (sem_getvalue(semaphoreOf(_sem), &value) != 0 || value < 0)
        return 0;
    return unsigned(value);
}

qxResult qxPthreadSemaphore::release()
{
    if (!loadAtomic(_active))
        return kFailure;
    // Fails only when the count is full; nothing is counted then.
    return sem_post(semaphoreOf(_sem)) == 0 ? kSuccess : kFailure;
}

qxResult qxPthreadSemaphore::signal()
{
    return release();
}

qxResult qxPthreadSemaphore::wait(bool block)
{
    if (!loadAtomic(_active))
        return kFailure;
    int r;
    if (block) {
        // A signal handler that interrupts the wait is no reason to fail: the wait is taken up
        // again until the count is obtained or a real error comes.
        while ((r = sem_wait(semaphoreOf(_sem))) != 0 && errno == EINTR) {
        }
    } else {
        r = sem_trywait(semaphoreOf(_sem));
    }
    return r == 0 ? kSuccess : kFailure;
}

qxResult qxPthreadSemaphore::tryWait()
{
    return wait(false);
}

// Tries every 10 ms without ever blocking in the semaphore itself. The sleep between two tries is
// still a cancellation point, which is why ManagerLock switches cancellation off before it calls
// this.
qxResult qxPthreadSemaphore::waitPolling()
{
    if (!loadAtomic(_active))
        return kFailure;
    while (wait(false) != kSuccess)
        sleepNanoseconds(10000000);
    return kSuccess;
}

// ---- threads ------------------------------------------------------------------

QX_BEGIN_FIELDS(qxThread)
    QX_FIELD_WITH(_type, qxEnumMetaField, typeField)
    QX_FIELD_WITH(_scope, qxEnumMetaField, scopeField)
    QX_FIELD_WITH(_state, qxEnumMetaField, stateField)
    QX_FIELD_WITH(_priority, qxEnumMetaField, priorityField)
    QX_FIELD(_arg, qxRawRefMetaField)
    QX_FIELD(_stack, qxRawRefMetaField)
    QX_FIELD_WITH(_stackSize, qxUnsignedIntMetaField, stackDefault)
    QX_FIELD(_function, qxRawRefMetaField)
    QX_FIELD(_isMaster, qxBoolMetaField)
    QX_FIELD(_userStack, qxBoolMetaField)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS_WITH(qxThread, &kThreadOptions)

qxResult qxThread::setFunction(Function function)
{
    // The new thread reads the function and argument in entry without a lock, so they may change
    // only while no run is active. The other setters keep the same rule.
    if (isActive())
        return kFailure;
    _function = function;
    return kSuccess;
}

qxResult qxThread::setArgument(void* argument)
{
    if (isActive())
        return kFailure;
    _arg = argument;
    return kSuccess;
}

qxResult qxThread::setStack(void* stack, unsigned size)
{
    if (isActive())
        return kFailure;
    _stack = stack;
    _stackSize = size;
    _userStack = true;
    return kSuccess;
}

qxResult qxThread::setStackSize(unsigned size)
{
    if (isActive())
        return kFailure;
    _stack = nullptr;
    _stackSize = size;
    _userStack = false;
    return kSuccess;
}

qxThread* qxCreateThread(qxThread::Function function, void* argument, qxMemoryPool* pool)
{
    qxMetaObject* meta = qxThread::getMetaObject();
    auto* t = meta ? static_cast<qxThread*>(meta->createInstance(pool)) : nullptr;
    // The thread is returned idle. A null function is accepted: the run then does nothing and its
    // result is null.
    if (t) {
        t->setFunction(function);
        t->setArgument(argument);
    }
    return t;
}

QX_BEGIN_FIELDS(qxPthreadThread)
    QX_FIELD(_threadIDLock, qxObjectRefMetaField)
    QX_FIELD(_threadDoneSema, qxObjectRefMetaField)
    QX_FIELD(_result, qxRawRefMetaField)
    QX_FIELD(_isActive, qxBoolMetaField)
    QX_FIELD_WITH(_threadID, qxUnsignedLongMetaField, notPersistent)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxPthreadThread)

void qxPthreadThread::construct()
{
    qxThread::construct();
    _hasThreadID = false;
    // The stack of a POSIX thread is the platform's: none is allocated here.
    _stack = nullptr;
    if (!_threadIDLock)
        _threadIDLock = qxCreateSemaphore(1, 1, getMemoryPool());
    if (!_threadDoneSema) {
        // Only instantiated, not created: until the first start() the semaphore is inactive, so
        // waitUntilDone fails at once on a thread that has not been started instead of blocking
        // for good.
        qxMetaObject* meta = qxSemaphore::getMetaObject();
        _threadDoneSema = meta ? static_cast<qxSemaphore*>(meta->createInstance(getMemoryPool())) : nullptr;
    }
}

void qxPthreadThread::destruct()
{
    // A thread that ran and was never joined frees its resources on its own.
    if (loadAtomic(_hasThreadID) && !_isMaster)
        pthread_detach(handleOf(_threadID));
    _hasThreadID = false;
    qxRelease(_threadIDLock);
    _threadIDLock = nullptr;
    qxRelease(_threadDoneSema);
    _threadDoneSema = nullptr;
    qxThread::destruct();
}

// Each ID is copied under its own lock and the two locks are not held together, so one thread
// comparing a with b while another compares b with a cannot deadlock. Two objects without an ID
// are not equal, and neither is an object without one to itself.
bool qxPthreadThread::isEqual(qxThread* other)
{
    auto* o = static_cast<qxPthreadThread*>(other);
    if (!o || !o->isOfType(qxPthreadThread::getMetaObject()))
        return false;
    lock(_threadIDLock);
    uint64_t mine = _threadID;
    bool mineSet = _hasThreadID;
    unlock(_threadIDLock);
    uint64_t theirs;
    bool theirsSet;
    if (o == this) {
        theirs = mine;
        theirsSet = mineSet;
    } else {
        lock(o->_threadIDLock);
        theirs = o->_threadID;
        theirsSet = o->_hasThreadID;
        unlock(o->_threadIDLock);
    }
    return mineSet && theirsSet && pthread_equal(handleOf(mine), handleOf(theirs));
}

// Joins the thread passed in, not this one. The ID is copied and the lock let go before
// pthread_join, because the thread being joined, or getCurrentThread in another one, may need that
// lock before the run can end. Joining oneself is refused, as it could not finish.
qxResult qxPthreadThread::join(qxThread* thread)
{
    auto* t = static_cast<qxPthreadThread*>(thread);
    if (!t || t->_isMaster)
        return kFailure;
    lock(t->_threadIDLock);
    bool has = t->_hasThreadID;
    uint64_t id = t->_threadID;
    unlock(t->_threadIDLock);
    if (!has || pthread_equal(handleOf(id), pthread_self()))
        return kFailure;
    void* value = nullptr;
    if (pthread_join(handleOf(id), &value) != 0)
        return kFailure;
    lock(t->_threadIDLock);
    // A successful join uses the handle up, so the ID is marked as gone and destruct will not
    // detach it. The comparison leaves an ID alone that was stored in the meantime.
    if (t->_hasThreadID && t->_threadID == id)
        storeAtomic(t->_hasThreadID, false);
    unlock(t->_threadIDLock);
    // PTHREAD_CANCELED is only a marker, not a value from the thread function, so a cancelled run
    // leaves the earlier _result in place.
    if (value != PTHREAD_CANCELED)
        t->_result = value;
    return kSuccess;
}

qxResult qxPthreadThread::sleep(int64_t nanoseconds)
{
    sleepNanoseconds(nanoseconds);
    return kSuccess;
}

// Works only when called on the object of the running thread; any other call returns without
// effect. The result is stored first, because pthread_exit unwinds through entry, which does not
// set it on that path, and the clean-up then wakes waiters who read it.
void qxPthreadThread::exit(void* value)
{
    if (_isMaster || !isCallingThread())
        return;
    _result = value;
    pthread_exit(value);
}

void qxPthreadThread::yield()
{
    sched_yield();
}

bool qxPthreadThread::isCallingThread()
{
    lock(_threadIDLock);
    bool same = _hasThreadID && pthread_equal(handleOf(_threadID), pthread_self());
    unlock(_threadIDLock);
    return same;
}

// Runs the clean-up however the thread function ends: return, exception,
// exit or cancellation (whose unwinding runs destructors too).
struct qxThreadRunGuard {
    qxPthreadThread* thread;
    ~qxThreadRunGuard() { thread->finishRun(); }
};

// The sanitizer takes the reference to glibc's cancellation unwinding (a
// foreign exception without an object) for a null reference; it is not one.
__attribute__((no_sanitize("undefined"))) void* qxPthreadThread::entry(void* self)
{
    auto* t = static_cast<qxPthreadThread*>(self);
    // No cancellation until the clean-up is in place: a stop that comes
    // before the function runs must still end in the clean-up.
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    // start() holds this lock across pthread_create, so the new thread waits here until its
    // creator has stored the handle. The thread function therefore finds isCallingThread() true
    // from its first line.
    lock(t->_threadIDLock);
    t->_threadID = idOf(pthread_self());
    storeAtomic(t->_hasThreadID, true);
    unlock(t->_threadIDLock);
    qxThreadRunGuard guard{t};
    pthread_setcancelstate(state, &state);
    try {
        t->_result = t->_function ? t->_function(t->_arg) : nullptr;
    } catch (abi::__forced_unwind&) {
        forgetUnwoundFrames();
        throw;  // cancellation and exit unwind through here; they must go on
    } catch (...) {
        t->_result = nullptr;
        qxReportError("Thread \"%s\" ended by an exception.", t->getName());
    }
    // The value is read before the guard's destructor runs. That order matters, since finishRun
    // may drop the last reference and free the object.
    return t->_result;
}

// The order of the steps counts. The thread leaves the list first, so getCurrentThread cannot hand
// out an object about to be freed. _isActive is cleared before the post, so a woken waiter finds
// the thread inactive. With an owner's reference and the run's, the count goes from 2 to 1 here;
// if the owner has already let go, it goes from 1 to 0 and destruct runs on this very thread.
void qxPthreadThread::finishRun()
{
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    // Only a manager that exists: after the kit's exit none is made again.
    if (qxThreadManager* manager = qxFindThreadManager())
        manager->removeThread(this);
    storeAtomic(_isActive, false);
    // Give back the reference that addThread took, then wake the waiters. The
    // owner may drop the last reference to the thread at any moment, which
    // frees the thread and its semaphore: the semaphore is held here until
    // it has been posted.
    qxSemaphore* done = _threadDoneSema;
    if (done)
        done->ref();
    unref();
    if (done) {
        done->release();
        done->unref();
    }
}

qxResult qxPthreadThread::start()
{
    if (_isMaster || loadAtomic(_isActive) || !_threadDoneSema || !_threadIDLock)
        return kFailure;
    // The semaphore may still hold the 1 posted by the run before, and create() would leave an
    // active one as it is. Destroying it first brings the count back to 0, so waitUntilDone waits
    // for the new run.
    _threadDoneSema->destroy();
    _threadDoneSema->setInitialCount(0);
    _threadDoneSema->setMaxCount(1);
    if (_threadDoneSema->create() != kSuccess)
        return kFailure;
    lock(_threadIDLock);
    bool previous = _hasThreadID;
    unlock(_threadIDLock);
    // A run that ended but was not joined still occupies its handle. It is joined before the new
    // handle overwrites the ID, or its resources could no longer be given back.
    if (previous)
        join(this);

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return kFailure;
    // The requested size is only a lower wish: the largest of it, kMinimumStackSize and the
    // platform's minimum is used. The field's default of 4096 is raised in this way where a
    // minimum is higher.
    size_t stackSize = _stackSize < kMinimumStackSize ? kMinimumStackSize : _stackSize;
    if (stackSize < size_t(PTHREAD_STACK_MIN))
        stackSize = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attributes, stackSize);

    // Listed, and with its reference taken, before the thread exists, because a short run may
    // reach finishRun before pthread_create has returned here. It also comes before the ID lock:
    // getCurrentThread takes the manager's semaphore first and the ID lock second, and the reverse
    // order could deadlock.
    qxThreadManager* manager = qxGetThreadManager();
    if (manager)
        manager->addThread(this);
    else
        ref();  // the run's own reference, given back by the clean-up
    lock(_threadIDLock);
    // Set before creation. Set afterwards, it could overwrite the false of a run that has already
    // finished and leave the thread active for good.
    storeAtomic(_isActive, true);
    pthread_t handle;
    int failed = pthread_create(&handle, &attributes, &qxPthreadThread::entry, this);
    if (!failed) {
        _threadID = idOf(handle);
        storeAtomic(_hasThreadID, true);
    }
    unlock(_threadIDLock);
    pthread_attr_destroy(&attributes);
    // No thread ran, so no clean-up will come: this undoes the flag, the list entry and the
    // reference by hand. The ID lock is already released, which keeps the lock order.
    if (failed) {
        storeAtomic(_isActive, false);
        if (manager)
            manager->removeThread(this);
        unref();
        return kFailure;
    }
    return kSuccess;
}

// Only asks for cancellation and returns without waiting. With the deferred type the thread goes
// on until its next cancellation point, although isActive() already says false. A caller that
// needs the thread to be gone must join it, as the alarm's destruct does.
qxResult qxPthreadThread::stop()
{
    if (_isMaster)
        return kFailure;
    lock(_threadIDLock);
    if (_hasThreadID && loadAtomic(_isActive))
        pthread_cancel(handleOf(_threadID));
    unlock(_threadIDLock);
    storeAtomic(_isActive, false);
    return kSuccess;
}

bool qxPthreadThread::isActive()
{
    return loadAtomic(_isActive);
}

qxResult qxPthreadThread::setFunction(Function function)
{
    return qxThread::setFunction(function);
}

qxResult qxPthreadThread::setArgument(void* argument)
{
    return qxThread::setArgument(argument);
}

qxResult qxPthreadThread::setStack(void* stack, unsigned size)
{
    return qxThread::setStack(stack, size);
}

qxResult qxPthreadThread::setStackSize(unsigned size)
{
    return qxThread::setStackSize(size);
}

// The done semaphore serves as a gate: the clean-up raises it from 0 to 1, and each waiter takes
// the 1 and puts it back. Without blocking, the call fails as long as the run goes on.
qxResult qxPthreadThread::waitUntilDone(bool block, void** exitValue)
{
    if (!_threadDoneSema || !_threadDoneSema->isActive())
        return kFailure;
    if (_threadDoneSema->wait(block) != kSuccess)
        return kFailure;
    if (exitValue)
        *exitValue = _result;
    _threadDoneSema->release();  // the next caller finds it done too
    return kSuccess;
}

// Ties this object to a thread that is already running, with no pthread_create. It is used for the
// master thread.
void qxPthreadThread::adoptCurrentThread()
{
    lock(_threadIDLock);
    _threadID = idOf(pthread_self());
    storeAtomic(_hasThreadID, true);
    unlock(_threadIDLock);
    _stack = nullptr;
}

// Acts on the calling thread whatever object it is called on, as do testCancel, sleep and yield.
qxResult qxPthreadThread::setCancelType(bool asynchronous)
{
    int old;
    return pthread_setcanceltype(asynchronous ? PTHREAD_CANCEL_ASYNCHRONOUS : PTHREAD_CANCEL_DEFERRED, &old) == 0
               ? kSuccess
               : kFailure;
}

void qxPthreadThread::testCancel()
{
    pthread_testcancel();
}

QX_DEFINE_OBJECT_LIST(qxThreadList, "qxThread")
QX_DEFINE_OBJECT_LIST(qxNonRefCountedThreadList, "qxThread")

// ---- the thread manager ------------------------------------------------------------

QX_BEGIN_FIELDS(qxThreadManager)
    QX_FIELD(_threadList, qxObjectRefMetaField)
    QX_FIELD(_sema, qxObjectRefMetaField)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS_WITH(qxThreadManager, &kManagerOptions)

QX_NO_FIELDS(qxPthreadThreadManager)
QX_DEFINE_CLASS(qxPthreadThreadManager)

namespace {

// Cancellation stays off while the list is changed, so a cancelled thread
// never leaves the semaphore taken.
class ManagerLock {
public:
    // The old state is saved and put back rather than simply enabled, so the lock can be used
    // inside finishRun, where cancellation must stay off. The destructor releases the semaphore
    // before it restores the state, so a pending cancellation can act only once the list is free
    // again.
    explicit ManagerLock(qxSemaphore* sema) : _sema(sema)
    {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &_oldState);
        if (_sema)
            _sema->waitPolling();
    }
    ~ManagerLock()
    {
        if (_sema)
            _sema->release();
        int ignored;
        pthread_setcancelstate(_oldState, &ignored);
    }
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;

private:
    qxSemaphore* _sema;
    int _oldState = PTHREAD_CANCEL_ENABLE;
};

std::mutex gManagerMutex;
qxThreadManager* gManager = nullptr;
qxThread* gMasterThread = nullptr;

}  // namespace

void qxPthreadThreadManager::construct()
{
    qxThreadManager::construct();
    if (!_threadList)
        _threadList = qxNonRefCountedThreadList::instantiateFromPool(getMemoryPool());
    if (!_sema)
        _sema = qxCreateSemaphore(1, 1, getMemoryPool());
}

void qxPthreadThreadManager::destruct()
{
    qxRelease(_threadList);
    _threadList = nullptr;
    qxRelease(_sema);
    _sema = nullptr;
    qxThreadManager::destruct();
}

// Asks each listed thread whether it is the caller, so the cost grows with the number of threads.
// Gives null for a thread that is not in the list. No reference is added to the result.
qxThread* qxPthreadThreadManager::getCurrentThread()
{
    ManagerLock guard(_sema);
    if (!_threadList)
        return nullptr;
    for (int i = 0; i < _threadList->getCount(); ++i) {
        auto* t = static_cast<qxPthreadThread*>(_threadList->getAt(i));
        if (t && t->isCallingThread())
            return t;
    }
    return nullptr;
}

void qxPthreadThreadManager::addThread(qxThread* thread)
{
    if (!thread)
        return;
    // Taken even when there is no list, so the caller can match each addThread with one unref().
    thread->ref();
    ManagerLock guard(_sema);
    if (_threadList)
        _threadList->append(thread);
}

// Only takes the entry out; the reference from addThread stays, and the caller must drop it. A
// thread that is not listed is ignored.
void qxPthreadThreadManager::removeThread(qxThread* thread)
{
    ManagerLock guard(_sema);
    if (!_threadList)
        return;
    int index = _threadList->indexOf(thread);
    if (index >= 0)
        _threadList->removeAt(index);
}

int qxPthreadThreadManager::getThreadCount()
{
    ManagerLock guard(_sema);
    return _threadList ? _threadList->getCount() : 0;
}

qxThreadManager* qxGetThreadManager()
{
    // Held for the whole creation, so two first callers cannot make two managers. The mutex is not
    // recursive: nothing called below may come back to qxGetThreadManager or qxFindThreadManager.
    std::lock_guard<std::mutex> guard(gManagerMutex);
    if (gManager)
        return gManager;
    qxMetaObject* meta = qxThreadManager::getMetaObject();
    gManager = meta ? static_cast<qxThreadManager*>(meta->createInstanceInDefaultPool()) : nullptr;
    if (!gManager)
        return nullptr;
    // The kit's exit releases the manager and its master thread.
    qxRegisterExitCallback(&qxDestroyThreadManager);
    qxMetaObject* threadMeta = qxThread::getMetaObject();
    auto* master = threadMeta ? static_cast<qxThread*>(threadMeta->createInstanceInDefaultPool()) : nullptr;
    if (master) {
        // The flag makes start, stop, join and exit refuse this object, and keeps destruct from
        // detaching a thread that was not created here.
        master->_isMaster = true;
        master->setName("master");
        master->adoptCurrentThread();
        gManager->addThread(master);
        master->unref();  // the manager's reference keeps it
        gMasterThread = master;
    }
    return gManager;
}

qxThreadManager* qxFindThreadManager()
{
    std::lock_guard<std::mutex> guard(gManagerMutex);
    return gManager;
}

qxThread* qxGetMasterThread()
{
    // Called before the mutex is taken, since it locks the same mutex itself.
    qxGetThreadManager();
    std::lock_guard<std::mutex> guard(gManagerMutex);
    return gMasterThread;
}

void qxDestroyThreadManager()
{
    qxThreadManager* manager;
    qxThread* master;
    {
        // The globals are emptied first and the objects released outside the mutex. A thread that
        // ends from now on finds no manager and skips the list.
        std::lock_guard<std::mutex> guard(gManagerMutex);
        manager = gManager;
        master = gMasterThread;
        gManager = nullptr;
        gMasterThread = nullptr;
    }
    if (!manager)
        return;
    qxThread* current = manager->getCurrentThread();
    if (current) {
        manager->removeThread(current);
        // The reference that addThread took for the calling thread's object; removeThread does not
        // drop it.
        current->unref();
    }
    (void)master;
    manager->unref();
}

// ---- alarms --------------------------------------------------------------------------

QX_BEGIN_FIELDS(qxAlarm)
    QX_FIELD(_seconds, qxUnsignedLongMetaField)
    QX_FIELD(_function, qxRawRefMetaField)
    QX_FIELD(_arg, qxRawRefMetaField)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS_WITH(qxAlarm, &kAlarmOptions)

QX_BEGIN_FIELDS(qxSoftwareAlarm)
    QX_FIELD(_thread, qxObjectRefMetaField)
    QX_FIELD(_result, qxRawRefMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxSoftwareAlarm)

void qxSoftwareAlarm::construct()
{
    qxAlarm::construct();
    // The thread gets a plain pointer to the alarm and holds no reference to it, hence the stop
    // and join in destruct.
    if (!_thread)
        _thread = qxCreateThread(&qxSoftwareAlarm::body, this, getMemoryPool());
}

void qxSoftwareAlarm::destruct()
{
    if (_thread) {
        // The thread points at this alarm: it must not outlive it.
        if (_thread->isActive()) {
            _thread->stop();
            _thread->join(_thread);
        }
        _thread->unref();
        _thread = nullptr;
    }
    qxAlarm::destruct();
}

void* qxSoftwareAlarm::body(void* self)
{
    auto* alarm = static_cast<qxSoftwareAlarm*>(self);
    // Whole seconds: the thread's sleep takes nanoseconds.
    uint64_t seconds = alarm->_seconds;
    // Keeps the product within int64_t: the limit is 9223372036 s, which gives 9223372036000000000
    // ns. A larger request sleeps that long instead of overflowing.
    const uint64_t maxSeconds = uint64_t(INT64_MAX) / 1000000000;
    alarm->_thread->sleep(int64_t(seconds > maxSeconds ? maxSeconds : seconds) * 1000000000);
    // Last chance for a stop to prevent the call. With 0 seconds the sleep returns at once without
    // a cancellation point, so this is the only one before the function.
    alarm->_thread->testCancel();
    alarm->_result = alarm->_function ? alarm->_function(alarm->_arg) : nullptr;
    return alarm->_result;
}

// When blocking on an active run, the thread is joined first; its clean-up has then posted, and
// waitUntilDone returns at once. The result comes from the alarm's own field, which a run stopped
// before its function returned leaves unchanged.
qxResult qxSoftwareAlarm::wait(bool block, void** result)
{
    if (!_thread)
        return kFailure;
    if (_thread->isActive() && block)
        _thread->join(_thread);
    if (_thread->waitUntilDone(block, nullptr) != kSuccess)
        return kFailure;
    if (result)
        *result = _result;
    return kSuccess;
}

qxResult qxSoftwareAlarm::start()
{
    return _thread ? _thread->start() : kFailure;
}

qxResult qxSoftwareAlarm::stop()
{
    return _thread ? _thread->stop() : kFailure;
}

bool qxSoftwareAlarm::isActive()
{
    return _thread && _thread->isActive();
}

qxAlarm* qxCreateAlarm(uint64_t seconds, qxThread::Function function, void* argument, qxMemoryPool* pool)
{
    qxMetaObject* meta = qxAlarm::getMetaObject();
    auto* a = meta ? static_cast<qxAlarm*>(meta->createInstance(pool)) : nullptr;
    if (a) {
        // body reads these three on the alarm's thread, so they are filled in before anyone can
        // call start(). The delay counts from the start, not from here.
        a->_seconds = seconds;
        a->_function = function;
        a->_arg = argument;
    }
    return a;
}
