/*
 * Passes pointers between threads in first-in, first-out order through a ring that grows by
 * doubling up to a maximum. Inserters take turns on one lock and removers on another, so both ends
 * can work at once; a third semaphore counts elements ready to be taken and is what an idle
 * remover sleeps on. Replacing the ring needs both locks, the insert lock first. The atomic _used
 * counts occupied slots and decides whether the ring is full.
 */
#include "qxThread.h"

#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"

#include <cstring>
#include <ctime>

namespace {

template <class T>
T loadAtomic(const T& value)
{
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}

constexpr int64_t kFullQueueSleep = 100000000;  // 100 ms between checks of a full queue

void capacityDefault(qxMetaField* f)
{
    static_cast<qxUnsignedIntMetaField*>(f)->setDefault(4u);
}
void maxCapacityDefault(qxMetaField* f)
{
    static_cast<qxUnsignedIntMetaField*>(f)->setDefault(8192u);
}
// qxCreateQueue asks the abstract qxQueue for an instance; this hook names qxStandardQueue as the
// concrete class behind it.
qxMetaObject* queueProxy()
{
    return qxStandardQueue::getMetaObject();
}
const qxClassOptions kQueueOptions = {nullptr, nullptr, nullptr, &queueProxy, nullptr, nullptr};

void waitForRoom()
{
    qxThread* master = qxGetMasterThread();
    if (master) {
        master->sleep(kFullQueueSleep);
    } else {
        // Without a master thread the plain system sleep is used; 100000000 ns fits the nanosecond
        // part, which must stay below one second.
        timespec t{0, long(kFullQueueSleep)};
        nanosleep(&t, nullptr);
    }
}

}  // namespace

QX_BEGIN_FIELDS(qxQueue)
    QX_FIELD(_serviceThreads, qxObjectRefMetaField)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS_WITH(qxQueue, &kQueueOptions)

void qxQueue::construct()
{
    qxObject::construct();
    if (!_serviceThreads)
        _serviceThreads = qxThreadList::instantiateFromPool(getMemoryPool());
}

void qxQueue::destruct()
{
    if (_serviceThreads) {
        for (int i = 0; i < _serviceThreads->getCount(); ++i)
            if (qxThread* t = _serviceThreads->getAt(i))
                t->stop();
        _serviceThreads->unref();
        _serviceThreads = nullptr;
    }
    qxObject::destruct();
}

QX_BEGIN_FIELDS(qxStandardQueue)
    QX_FIELD(_insertLock, qxObjectRefMetaField)
    QX_FIELD(_removeLock, qxObjectRefMetaField)
    QX_FIELD(_queueSema, qxObjectRefMetaField)
    QX_FIELD_WITH(_capacity, qxUnsignedIntMetaField, capacityDefault)
    QX_FIELD(_insertElement, qxUnsignedIntMetaField)
    QX_FIELD(_removeElement, qxUnsignedIntMetaField)
    QX_FIELD(_data, qxRawRefMetaField)
    QX_FIELD_WITH(_maxCapacity, qxUnsignedIntMetaField, maxCapacityDefault)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxStandardQueue)

qxQueue* qxCreateQueue(qxMemoryPool* pool)
{
    qxMetaObject* meta = qxQueue::getMetaObject();
    return meta ? static_cast<qxQueue*>(meta->createInstance(pool)) : nullptr;
}

void qxStandardQueue::construct()
{
    qxQueue::construct();
    _used = 0;
    // The two locks are semaphores that start at 1 with a maximum of 1, so one thread holds each
    // at a time.
    if (!_insertLock)
        _insertLock = qxCreateSemaphore(1, 1, getMemoryPool());
    if (!_removeLock)
        _removeLock = qxCreateSemaphore(1, 1, getMemoryPool());
    // Starts at 0, so a remove on a new queue waits or, when not blocking, fails.
    if (!_queueSema)
        _queueSema = qxCreateSemaphore(0, 2147483647u, getMemoryPool());
}

void qxStandardQueue::destruct()
{
    free();
    qxRelease(_insertLock);
    _insertLock = nullptr;
    qxRelease(_removeLock);
    _removeLock = nullptr;
    qxRelease(_queueSema);
    _queueSema = nullptr;
    qxQueue::destruct();
}

qxResult qxStandardQueue::allocate()
{
    if (_data)
        return kSuccess;
    // A capacity of 0 would make every index step a division by zero.
    if (_capacity == 0)
        _capacity = 1;
    _data = static_cast<void**>(malloc(uint64_t(_capacity) * sizeof(void*)));
    if (!_data)
        return kFailure;
    _insertElement = 0;
    _removeElement = 0;
    return kSuccess;
}

void qxStandardQueue::free()
{
    // Qualified because this class's own free() hides the inherited one that takes a block.
    if (_data)
        qxObject::free(_data);
    _data = nullptr;
}

bool qxStandardQueue::isAllocated()
{
    return _data != nullptr;
}

unsigned qxStandardQueue::getCount()
{
    // Counts elements no remover has claimed yet. It can be lower than _used while a remover has
    // passed the semaphore but not yet emptied its slot.
    return _queueSema ? _queueSema->getCount() : 0;
}

bool qxStandardQueue::isFull()
{
    return unsigned(loadAtomic(_used)) >= _capacity;
}

unsigned qxStandardQueue::getCapacity()
{
    return _capacity;
}

unsigned qxStandardQueue::getMaxCapacity()
{
    return _maxCapacity;
}

// Both locks held: elements move to a new block in queue order, oldest first.
qxResult qxStandardQueue::resize(unsigned count)
{
    if (count == _capacity && _data)
        return kSuccess;
    unsigned used = unsigned(loadAtomic(_used));
    if (count < used || count == 0)
        return kFailure;
    auto** block = static_cast<void**>(malloc(uint64_t(count) * sizeof(void*)));
    if (!block)
        return kFailure;
    // With capacity 4, _removeElement 3 and 3 used, slots 3, 0 and 1 move to 0, 1 and 2, and the
    // next insert goes to 3.
    for (unsigned i = 0; i < used; ++i)
        block[i] = _data[(_removeElement + i) % _capacity];
    if (_data)
        qxObject::free(_data);
    _data = block;
    _removeElement = 0;
    // When the new size equals the used count, the index wraps to 0 instead of pointing one past
    // the block.
    _insertElement = used % count;
    _capacity = count;
    return kSuccess;
}

qxResult qxStandardQueue::insert(void* element, bool block)
{
    if (!_insertLock || !_removeLock || !_queueSema)
        return kFailure;
    for (;;) {
        if (_insertLock->wait(block) != kSuccess)
            return kFailure;
        // The ring is made by the first insert. The remove lock is needed too, since allocate
        // resets both indexes.
        if (!_data) {
            if (_removeLock->wait(block) != kSuccess) {
                _insertLock->release();
                return kFailure;
            }
            qxResult r = allocate();
            _removeLock->release();
            if (r != kSuccess) {
                _insertLock->release();
                return kFailure;
            }
        }
        // "Full" is decided under the insert lock: another inserter may have
        // filled the last slot since this one looked.
        if (isFull()) {
            if (_capacity >= _maxCapacity) {
                // The lock is given up before sleeping, so others are not held up, and the loop
                // then checks everything afresh.
                _insertLock->release();
                if (!block)
                    return kFailure;
                waitForRoom();
                continue;
            }
            if (_removeLock->wait(block) != kSuccess) {
                _insertLock->release();
                return kFailure;
            }
            // Doubled in 64 bits so it cannot wrap, then capped: with a maximum of 8192, 4 becomes
            // 8 and 6000 becomes 8192.
            uint64_t grown = uint64_t(_capacity) * 2;
            qxResult r = resize(unsigned(grown < _maxCapacity ? grown : _maxCapacity));
            _removeLock->release();
            if (r != kSuccess) {
                _insertLock->release();
                return kFailure;
            }
        }
        _data[_insertElement] = element;
        _insertElement = (_insertElement + 1) % _capacity;
        // Raised only once the slot is filled; the semaphore comes last, so a remover it wakes
        // finds the element in place.
        __atomic_add_fetch(&_used, 1, __ATOMIC_ACQ_REL);
        _insertLock->release();
        _queueSema->release();
        return kSuccess;
    }
}

qxResult qxStandardQueue::remove(void** element, bool block)
{
    if (!_removeLock || !_queueSema)
        return kFailure;
    // Waiting here before taking the remove lock keeps an idle remover from holding the lock that
    // insert needs to allocate or grow. Once past it, an insert has happened, so _data exists.
    if (_queueSema->wait(block) != kSuccess)
        return kFailure;
    if (_removeLock->wait(block) != kSuccess) {
        // Gives back the claim, as the element is still in the ring.
        _queueSema->release();
        return kFailure;
    }
    void* value = _data[_removeElement];
    _removeElement = (_removeElement + 1) % _capacity;
    // Lowered after the slot has been read; earlier, an inserter could reuse the slot and
    // overwrite the value.
    __atomic_sub_fetch(&_used, 1, __ATOMIC_ACQ_REL);
    _removeLock->release();
    if (element)
        *element = value;
    return kSuccess;
}

qxResult qxStandardQueue::setCapacity(unsigned count)
{
    if (count > _maxCapacity || count < unsigned(loadAtomic(_used)) || count == 0)
        return kFailure;
    // Before the first insert there is no ring to move, so the size is only noted for allocate.
    if (!_data) {
        _capacity = count;
        return kSuccess;
    }
    // Insert lock first, as insert takes them, so the two never deadlock.
    _insertLock->wait(true);
    _removeLock->wait(true);
    // resize compares with _used again under both locks, which catches inserts made since the
    // first test.
    qxResult r = resize(count);
    _removeLock->release();
    _insertLock->release();
    return r;
}

qxResult qxStandardQueue::setMaxCapacity(unsigned count)
{
    if (count < _capacity && _data) {
        _insertLock->wait(true);
        // With the insert lock held _used can only fall, so a count that passes here still fits
        // when resize runs.
        if (count < unsigned(loadAtomic(_used)) || count == 0) {
            _insertLock->release();
            return kFailure;
        }
        _removeLock->wait(true);
        qxResult r = resize(count);
        if (r == kSuccess)
            _maxCapacity = _capacity;
        _removeLock->release();
        _insertLock->release();
        return r;
    }
    _maxCapacity = count;
    return kSuccess;
}
