/*
 * Serves allocation, resizing and freeing from an arena whose bins, regions and lock live in one
 * state block. A request tries the thread's cache, then fastMalloc under the lock, then
 * memoryOperation, which also covers guard words, fill patterns, coarse alignment and resizing; a
 * free goes down a similar ladder and ends in freeBlock. Counts are split between the pool's
 * fields and the threads' caches, so totals come from exactStatistics with the lock held. Raw
 * memory must be set before activate, and shutdown empties the caches, trims, drops the lock and
 * releases the state, in that order.
 */
#include "qxArenaMemoryPool.h"

#include "qxArenaAllocator.h"
#include "qxArenaThreadCache.h"

#include "qxFile.h"
#include "qxMemory.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"
#include "qxSystemMemory.h"
#include "qxThread.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qxArena {

namespace {
// Reports: one suppression flag per code, set by the answer "not again".
std::atomic<bool> gSuppressed[100];
}  // namespace

// Shows a report unless its code was silenced before. Only codes 0 to 99 have a flag; a caller
// that passes -1, as freeBlock does for a multiple allocation already free, can never be silenced.
// The flags carry no other data between threads, so relaxed access is enough.
void arenaVReport(int level, int code, const char* format, va_list args)
{
    if (code >= 0 && code < 100 && gSuppressed[code].load(std::memory_order_relaxed))
        return;
    int answer = qxVReport(level, format, args);
    if (answer == kDebug)
        qxDebugBreak();
    else if (answer == kNotAgain && code >= 0 && code < 100)
        gSuppressed[code].store(true, std::memory_order_relaxed);
}

void arenaReport(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    arenaVReport(qxReportLevel::kNotice, code, format, args);
    va_end(args);
}

// Shares the suppression flags with arenaReport: a code silenced through one stays silent through
// the other.
void arenaError(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    arenaVReport(qxReportLevel::kError, code, format, args);
    va_end(args);
}

}  // namespace qxArena

namespace {

// All bits set means no ceiling. The allocation paths compare with this very value to avoid
// summing the threads' counts when no limit applies.
void defaultMaxSize(qxMetaField* field)
{
    uint64_t value = ~uint64_t(0);
    field->setDefault(&value);
}
// The field's default is 8, while initialize sets 1. Both give the same blocks, since
// memoryOperation raises anything below 16 to 16.
void defaultAlignment(qxMetaField* field)
{
    uint16_t value = 8;
    field->setDefault(&value);
}
void defaultMessageLevel(qxMetaField* field)
{
    int32_t value = qxArenaMemoryPool::kErrorMessages;
    field->setDefault(&value);
}

// The cast starts from void*, so the compiler applies no offset: it holds only for objects whose
// qxObject part lies at their very start.
inline qxObject* asObject(void* object) { return static_cast<qxObject*>(object); }


}  // namespace

// Three fields name a function for their default. The option flags have none here, which is why
// afterFieldsReset sets them by hand.
QX_BEGIN_FIELDS(qxArenaMemoryPool)
    QX_FIELD_BY_NAME(_arenaState, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_rawMemory, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_isKestrinMemory, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_allocedBytes, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_allocedBytesWithOverhead, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_systemAllocated, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_elementSize, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_nAllocs, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_nFrees, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_maxSize, "qxUnsignedLongMetaField", &defaultMaxSize)
    QX_FIELD_BY_NAME(_size, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_preSize, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_alignment, "qxUnsignedShortMetaField", &defaultAlignment)
    QX_FIELD_BY_NAME(_eventTracker, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_isActive, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_allocationLock, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_poolIndex, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_heapIntegrityCheckLevel, "qxEnumMetaField", nullptr)
    QX_FIELD_BY_NAME(_messageLevel, "qxEnumMetaField", &defaultMessageLevel)
    QX_FIELD_BY_NAME(_poolOptionFlags, "qxIntMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxArenaMemoryPool)

qxArenaMemoryPool::qxArenaMemoryPool()
    : _arenaState(nullptr), _eventTracker(nullptr), _allocationLock(nullptr)
{
    // initialize tests the state, the tracker and the lock and releases what it finds, so the
    // three pointers must already be null here.
    initialize();
}

// After beforeFieldsDestroyed has run, the state is gone and nothing is left to do; the test
// covers a pool destroyed without it.
qxArenaMemoryPool::~qxArenaMemoryPool()
{
    if (_arenaState)
        shutdown();
}

// Makes the zeroed state and its region list, both or neither: if the second allocation fails, the
// first is given back and _arenaState stays null, which the other methods test for. The zeroed
// maxFast marks the state as not set up, so the first general operation calls consolidate before
// it allocates.
bool qxArenaMemoryPool::createState()
{
    qxSystemMemory* system = qxCurrentSystemMemory();
    auto* st = static_cast<qxArenaState*>(system->calloc(1, sizeof(qxArenaState)));
    auto* list = st ? static_cast<uintptr_t*>(system->calloc(kInitialBlockListEntries, sizeof(uintptr_t))) : nullptr;
    if (!st || !list) {
        system->free(st);
        int answer = qxReportError("Unable to allocate memory for arena state.");
        if (answer == kDebug)
            qxDebugBreak();
        _arenaState = nullptr;
        return false;
    }
    st->blockList = list;
    st->blockCapacity = kInitialBlockListEntries;
    st->blockCount = 0;
    // An inverted span, so that the first region sets both ends. Until then a highest address of 0
    // puts every address outside the pool.
    st->lowest = ~uintptr_t(0);
    st->highest = 0;
    st->rawGivenSize = st->rawSize = _size;
    _arenaState = st;
    return true;
}

// Does nothing without a state, so it may run twice. The caches are retired first because their
// chunks and counts belong to the state that is freed next.
void qxArenaMemoryPool::releaseState()
{
    if (!_arenaState)
        return;
    qxArenaCacheOps::retireAll(this);
    qxSystemMemory* system = qxCurrentSystemMemory();
    system->free(_arenaState->blockList);
    system->free(_arenaState->externals);
    system->free(_arenaState);
    _arenaState = nullptr;
}

// The first entry of the external list at or above the address.
static int externalSlot(const qxArenaState* st, uintptr_t address)
{
    // Halves the range until lo is the first entry not below the address. In the list 100, 200,
    // 300 the address 200 gives 1, 250 gives 2 and 400 gives 3, the count, so callers must test
    // the index before they read the entry.
    int lo = 0, hi = st->externalCount;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (st->externals[mid] < address)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Enters (made) or removes an external block in the ascending list; the lock must be held, since
// entries move. Only a failed growth returns false. Removing an address that is not listed changes
// nothing and still returns true.
bool qxArenaMemoryPool::noteExternal(const char* data, bool made)
{
    qxArenaState* st = _arenaState;
    uintptr_t a = addr(data);
    int i = externalSlot(st, a);
    if (!made) {
        if (i < st->externalCount && st->externals[i] == a) {
            // Closes the gap by moving the later entries down one place: with 5 entries and i at
            // 1, three of them move.
            std::memmove(&st->externals[i], &st->externals[i + 1],
                         sizeof(uintptr_t) * size_t(st->externalCount - i - 1));
            // Stored as an atomic word because ownsMemory and freeIfOwned read the count without
            // the lock.
            std::atomic_ref<int32_t>(st->externalCount).store(st->externalCount - 1, std::memory_order_relaxed);
        }
        return true;
    }
    if (st->externalCount == st->externalCapacity) {
        int capacity = st->externalCapacity ? st->externalCapacity * 2 : 16;
        // The result goes into a separate pointer, so the old list stays usable if the growth
        // fails. The capacity runs 16, 32, 64 and so on.
        auto* grown = static_cast<uintptr_t*>(
            qxCurrentSystemMemory()->realloc(st->externals, sizeof(uintptr_t) * size_t(capacity)));
        if (!grown)
            return false;
        st->externals = grown;
        st->externalCapacity = capacity;
    }
    // Opens a place at i instead of appending, because externalSlot's search depends on the
    // ascending order.
    std::memmove(&st->externals[i + 1], &st->externals[i], sizeof(uintptr_t) * size_t(st->externalCount - i));
    st->externals[i] = a;
    std::atomic_ref<int32_t>(st->externalCount).store(st->externalCount + 1, std::memory_order_relaxed);
    return true;
}

// Whether the header words in front of a block at this address would lie in
// memory the pool obtained: its raw block, one of its regions, or one of its
// external blocks (the data address, or 16 past it with guard words).
bool qxArenaMemoryPool::holdsBlockAt(uintptr_t a) const
{
    // A non-zero _size means that the pool lives in raw memory given to it and has no other
    // regions. The lower bounds add 16 so that the header in front of the address can be read: in
    // a region from 0x1000 to 0x2000, addresses from 0x1010 up to 0x1FFF pass.
    const qxArenaState* st = _arenaState;
    if (_size != 0)
        return _rawMemory && a >= addr(_rawMemory) + kShortHeader && a < addr(_rawMemory) + _size;
    if (!st)
        return false;
    for (int i = st->blockCount / 2 - 1; i >= 0; --i)
        if (a >= st->blockList[2 * i] + kShortHeader && a < st->blockList[2 * i + 1])
            return true;
    // With guard words the caller's pointer is 16 past the listed data address, so both candidates
    // are looked up.
    for (uintptr_t data : {a, a - 16}) {
        int i = externalSlot(st, data);
        if (i < st->externalCount && st->externals[i] == data)
            return true;
    }
    return false;
}

// Puts the pool into its first state and may also run on one already used: the old state, tracker
// and lock are released before their pointers are overwritten.
void qxArenaMemoryPool::initialize()
{
    _countWord = 1;
    _meta = nullptr;
    releaseState();
    _rawMemory = nullptr;
    _isKestrinMemory = false;
    _allocedBytes = _allocedBytesWithOverhead = _systemAllocated = 0;
    _elementSize = 0;
    _nAllocs = _nFrees = 0;
    _maxSize = ~uint64_t(0);
    _size = 0;
    _preSize = 0;
    _alignment = 1;
    if (_eventTracker)
        qxRelease(asObject(_eventTracker));
    _eventTracker = nullptr;
    if (_allocationLock)
        qxRelease(_allocationLock);
    _allocationLock = nullptr;
    _isActive = false;
    _poolIndex = 0;
    _heapIntegrityCheckLevel = kNoChecking;
    _messageLevel = kErrorMessages;
    // Automatic locking is masked out here. afterFieldsReset later puts in the full defaults, and
    // activate then makes the lock if the flag is set.
    _poolOptionFlags = kDefaultOptionFlags & ~kAutoLock;
    createState();
}

// The state is made once the fields have their defaults: the field reset
// that follows construction would drop it otherwise.
void qxArenaMemoryPool::afterFieldsConstructed(bool newObject) { qxMemoryPool::afterFieldsConstructed(newObject); }

void qxArenaMemoryPool::afterFieldsReset(bool newObject)
{
    qxMemoryPool::afterFieldsReset(newObject);
    // Set after the base's reset has run, so that the reset cannot undo it.
    _poolOptionFlags = kDefaultOptionFlags;
    if (!_arenaState)
        createState();
}

// shutdown reads the counts, the lock and the state, so it must run while the fields are still
// intact.
void qxArenaMemoryPool::beforeFieldsDestroyed()
{
    shutdown();
    qxMemoryPool::beforeFieldsDestroyed();
}

// Accepted only before activation and with a state in place. A non-zero size turns the pool into
// one of fixed extent: systemExtend refuses to grow it, and the address tests use the raw bounds
// instead of the region list.
qxResult qxArenaMemoryPool::setRawMemory(void* memory, uint64_t size, bool kitMemory)
{
    if (_isActive || !_arenaState)
        return kFailure;
    _rawMemory = memory;
    _isKestrinMemory = kitMemory;
    // Rounded down to a multiple of 4: 1003 becomes 1000.
    _size = size & ~uint64_t(3);
    _arenaState->rawTrimmedSize = _arenaState->rawGivenSize = _arenaState->rawSize = _size;
    return kSuccess;
}

bool qxArenaMemoryPool::isKestrinMemory() { return _isKestrinMemory; }
void* qxArenaMemoryPool::getRawMemory() { return _rawMemory; }
bool qxArenaMemoryPool::isAddressRangePool() { return false; }

// Starts the counts afresh. The threads' counts must be zeroed with the pool's own, as
// exactStatistics adds the two together.
void qxArenaMemoryPool::activate()
{
    _isActive = true;
    _allocedBytes = _allocedBytesWithOverhead = 0;
    _nAllocs = _nFrees = 0;
    if (_arenaState)
        qxArenaCacheOps::zero(_arenaState);
    if (_poolOptionFlags & kAutoLock)
        setLocking(true);
}

// Merges free chunks and gives back what it can from the top, without touching blocks still held.
// This thread's cache is drained first so that its chunks can take part in the merge.
void qxArenaMemoryPool::reset()
{
    qxArenaCacheOps::drainMine(this);
    lock();
    // A limit of 0 means that nothing has been set up yet and there is nothing to merge.
    if (_arenaState && _arenaState->maxFast) {
        qxArenaAllocator a{this, _arenaState};
        a.consolidate();
        a.trimTop(0);
    }
    unlock();
}

void qxArenaMemoryPool::deactivate()
{
    _isActive = false;
    reset();
}

bool qxArenaMemoryPool::isActive() { return _isActive; }

// Turning locking on twice keeps the first semaphore and succeeds. Turning it off waits for a
// running operation to end, and succeeds also when no lock exists.
qxResult qxArenaMemoryPool::setLocking(bool locking)
{
    if (locking) {
        if (!_allocationLock) {
            _allocationLock = qxCreateSemaphore(1, 1, nullptr);
            if (!_allocationLock && _messageLevel >= kErrorMessages)
                qxReportError("qxArenaMemoryPool 0x%" PRIxPTR " - no semaphore could be made for locking; "
                              "the pool stays unlocked\n",
                              addr(this));
        }
        return _allocationLock ? kSuccess : kFailure;
    }
    if (_allocationLock) {
        // The threads' caches serve locked pools only: their chunks go back.
        qxArenaCacheOps::retireAll(this);
        // An operation under way ends first.
        qxSemaphore* held = _allocationLock;
        // The order matters: lock() works only while _allocationLock is set, so the lock is taken
        // first and the field cleared while it is held.
        lock();
        _allocationLock = nullptr;
        // unlock() would do nothing now, as it tests the field just cleared. The lock word is
        // therefore released directly, or threads already waiting on it would sleep on.
        if (_arenaState)
            _arenaState->lock.unlock();
        qxRelease(held);
    }
    return kSuccess;
}

qxResult qxArenaMemoryPool::setSize(uint64_t) { return kFailure; }
uint64_t qxArenaMemoryPool::getSize() { return _arenaState ? _arenaState->rawSize : 0; }

// Takes any value as it comes. Values below 16 change nothing in the blocks, while a value above
// 16 sends requests past the cache and fastMalloc to memoryOperation.
qxResult qxArenaMemoryPool::setAlignment(uint16_t alignment)
{
    _alignment = alignment;
    return kSuccess;
}
uint16_t qxArenaMemoryPool::getAlignment() { return _alignment; }

qxResult qxArenaMemoryPool::setElementSize(uint64_t size)
{
    // The field has 32 bits, so a larger size is refused instead of being cut short.
    if (size > 0xFFFFFFFFu)
        return kFailure;
    _elementSize = uint32_t(size);
    return kSuccess;
}
uint64_t qxArenaMemoryPool::getElementSize() { return _elementSize; }

qxResult qxArenaMemoryPool::setMaxSize(uint64_t size)
{
    // A pool in raw memory cannot promise more than that memory holds.
    if (_size != 0 && size > _size)
        return kFailure;
    _maxSize = size;
    return kSuccess;
}
uint64_t qxArenaMemoryPool::getMaxSize() { return _maxSize; }

// The distance to the ceiling, not the bytes lying free in the bins: with a ceiling of 1000 and
// 300 bytes held including overhead it gives 700, and with 1200 held it gives 0 instead of
// wrapping.
uint64_t qxArenaMemoryPool::getFreeBytes()
{
    uint64_t overhead = statistics().overhead;
    return _maxSize > overhead ? _maxSize - overhead : 0;
}
// An upper bound only: no bin is searched, so a request of this size may still fail.
uint64_t qxArenaMemoryPool::getLargestFreeBlock() { return getFreeBytes(); }
// The pool's counts with those of the threads' caches.
qxArenaMemoryPool::Statistics qxArenaMemoryPool::statistics() const
{
    // Reading the counts needs the lock, and lock() is not const. Code that already holds the lock
    // must call exactStatistics instead, because the lock does not nest.
    auto* self = const_cast<qxArenaMemoryPool*>(this);
    self->lock();
    Statistics s = exactStatistics();
    self->unlock();
    return s;
}

// The caller holds the lock. The caches' sums are signed and may be negative; converted to
// unsigned they still add up correctly, as 1000 plus uint64_t(-64) wraps to 936.
qxArenaMemoryPool::Statistics qxArenaMemoryPool::exactStatistics() const
{
    int64_t bytes = 0, overhead = 0, allocs = 0, frees = 0;
    if (_arenaState)
        qxArenaCacheOps::sum(_arenaState, &bytes, &overhead, &allocs, &frees);
    return {_allocedBytes + uint64_t(bytes), _allocedBytesWithOverhead + uint64_t(overhead),
            int32_t(_nAllocs + allocs), int32_t(_nFrees + frees)};
}

uint64_t qxArenaMemoryPool::exactAllocatedBytes() const { return exactStatistics().bytes; }

uint64_t qxArenaMemoryPool::getAllocatedBytes() { return statistics().bytes; }
uint64_t qxArenaMemoryPool::getAllocatedBytesWithOverhead() { return statistics().overhead; }
int qxArenaMemoryPool::getAllocationCount() const { return statistics().allocs; }
int qxArenaMemoryPool::getFreeCount() const { return statistics().frees; }

void* qxArenaMemoryPool::mallocElement() { return malloc(_elementSize); }

// Sizes a header cannot hold are refused, never wrapped (errno as for an
// exhausted heap).
void qxArenaMemoryPool::refuseOversize(uint64_t size)
{
    // The limit in the text below is kMaxRequest, 0xFFFFFFE0, written out in decimal; the two must
    // change together.
    errno = ENOMEM;
    if (_messageLevel >= kErrorMessages)
        qxReportError("qxArenaMemoryPool 0x%" PRIxPTR " - refused request of %" PRIu64
                      " bytes: a block holds less than 4294967264 bytes\n",
                      addr(this), size);
}

// The common case without lock, guard words, fill patterns, checks or a
// ceiling in reach: a fast-bin chunk or a cut from the top.
QX_HOT void* qxArenaMemoryPool::fastMalloc(uint64_t size)
{
    // Runs with the lock held. Null means only that this short way cannot serve the request, not
    // that memory is exhausted; the caller then turns to memoryOperation. The index is refreshed
    // first because the slot goes into the block's header.
    qxArenaState* st = _arenaState;
    refreshPoolIndex();
    uint32_t sl = poolIndex() / 2;
    // The code is twice the slot, and the short header has five bits for the slot. From slot 32 on
    // the long form is needed, which this path does not write.
    if (sl >= 32)
        return nullptr;
    // Adds the header and rounds up to 16, with 32 as the least: a size of 16 gives 32, 17 gives
    // 48 and 256 gives 272.
    uint64_t nb = size + kShortHeader <= kMinChunk ? kMinChunk : (size + kShortHeader + 15) & ~uint64_t(15);
    char* c = nullptr;
    // The two low bits of maxFast are flags and are masked off before it serves as a limit. The
    // bin is used as a stack: the chunk freed last leaves first.
    if (nb <= (st->maxFast & ~uint64_t(3))) {
        int i = fastIndex(nb);
        c = st->fastBins[i];
        if (c)
            st->fastBins[i] = fastLink(c);
    }
    if (!c) {
        // The top is cut only while no free chunk is flagged. Otherwise the general path gets the
        // chance to reuse free memory before the top shrinks.
        if (!(st->maxFast & kAnyFree) && st->maxFast) {
            char* top = st->top;
            uint64_t ts = csize(top);
            // Before the first region the top is the address of bin 1, which must not be cut.
            // Otherwise at least 32 bytes must remain as the new top: a top of 96 can give 48, a
            // top of 64 cannot.
            if (top == reinterpret_cast<char*>(&st->bins[1]) || ts < nb + kMinChunk)
                return nullptr;
            char* rest = top + nb;
            // The remainder becomes the new top and is marked as following a chunk in use, the one
            // about to be handed out.
            word(rest) = (ts - nb) | kPrevInUse;
            word(top) = nb | (word(top) & kPrevInUse);
            st->top = rest;
            c = top;
        } else {
            return nullptr;
        }
    }
    uint64_t s = csize(c);
    // Keeps the record of the chunk before and sets this chunk's own in-use flag, which a later
    // free requires.
    word(c) = s | (word(c) & kPrevInUse) | kInUse;
    char* data = c + kShortHeader;
    store32(data - 4, ((sl & 31) << 24) | (uint32_t(size) << 4));
    // The first count takes the bytes asked for, the second the whole chunk. The free must
    // subtract the same two numbers.
    _allocedBytes += size;
    _allocedBytesWithOverhead += s;
    ++_nAllocs;
    return data;
}

// The common case without a frame: a chunk of the cache this thread used
// last. Everything else is the slow half's, called last.
void* qxArenaMemoryPool::malloc(uint64_t size)
{
    if (__builtin_expect(size <= kCacheMaxRequest && qxArenaCacheOps::servesMalloc(this), 1))
        if (void* p = qxArenaCacheOps::takeFast(this, size))
            return p;
    return mallocSlowly(size);
}

void* qxArenaMemoryPool::mallocSlowly(uint64_t size)
{
    int flags = _poolOptionFlags;
    // Guard words, fill patterns, heap checks and alignments above 16 need work that only
    // memoryOperation does, so requests with any of them skip both short ways.
    if (__builtin_expect(!(flags & (kSentinels | kFillMemory)) && _heapIntegrityCheckLevel == kNoChecking &&
                             _alignment <= 16 && size <= kCacheMaxRequest && _arenaState,
                         1)) {
        if (qxArenaCacheOps::servesMalloc(this))
            if (void* p = qxArenaCacheOps::take(this, size))
                return p;
    }
    if (__builtin_expect(!(flags & (kSentinels | kFillMemory)) && _heapIntegrityCheckLevel == kNoChecking &&
                             _alignment <= 16 && size <= 0x1000 && _arenaState,
                         1)) {
        lock();
        // Summing the threads' counts is left out when there is no ceiling. Over the ceiling the
        // lock is released and memoryOperation called, which makes the test again and reports the
        // refusal.
        if (_maxSize != ~uint64_t(0) && exactAllocatedBytes() + size > _maxSize) {
            unlock();
            return memoryOperation(nullptr, int64_t(size), _alignment);
        }
        void* p = fastMalloc(size);
        unlock();
        if (p) {
            // No other thread knows the block yet, so it is cleared after the lock is released.
            if (flags & kZeroMemory)
                std::memset(p, 0, size);
            return p;
        }
    }
    // The short ways take small sizes only, so the limit is tested here, before the size is turned
    // into a signed number.
    if (size >= kMaxRequest) {
        refuseOversize(size);
        return nullptr;
    }
    return memoryOperation(nullptr, int64_t(size), _alignment);
}

void* qxArenaMemoryPool::mallocAligned(uint64_t size, uint16_t alignment)
{
    // Needed before the conversion to a signed size: a request with all bits set would become -1,
    // which memoryOperation takes as a free.
    if (size >= kMaxRequest) {
        refuseOversize(size);
        return nullptr;
    }
    return memoryOperation(nullptr, int64_t(size), alignment);
}

namespace {
// Returns true when the product is refused. The multiplication is checked for overflow, since 2^32
// times 2^32 would wrap to 0 and pass as a tiny request.
bool refuseProduct(qxArenaMemoryPool* pool, uint64_t count, uint64_t size, uint64_t* n)
{
    if (!__builtin_mul_overflow(count, size, n) && *n < kMaxRequest)
        return false;
    if (pool->getMessageLevel() >= qxArenaMemoryPool::kErrorMessages)
        qxReportError("qxArenaMemoryPool 0x%" PRIxPTR " - refused calloc of %" PRIu64 " x %" PRIu64
                      " bytes: a block holds less than 4294967264 bytes\n",
                      addr(pool), count, size);
    return true;
}
}  // namespace

void* qxArenaMemoryPool::calloc(uint64_t count, uint64_t size) { return callocAligned(count, size, _alignment); }

void* qxArenaMemoryPool::callocAligned(uint64_t count, uint64_t size, uint16_t alignment)
{
    uint64_t n = 0;
    if (refuseProduct(this, count, size, &n))
        return nullptr;
    // At the pool's own alignment a zeroed block is a malloc's, the threads' caches included.
    void* block = alignment == _alignment ? qxArenaMemoryPool::malloc(n) : memoryOperation(nullptr, int64_t(n), alignment);
    // The clearing is left out only if the allocation did it already, that is, with zeroing on and
    // the fill pattern off: when both flags are set, memoryOperation fills and does not clear.
    if (block && n > 0 && !((_poolOptionFlags & kZeroMemory) && !(_poolOptionFlags & kFillMemory)))
        std::memset(block, 0, n);
    return block;
}

void* qxArenaMemoryPool::realloc(void* block, uint64_t size) { return reallocAligned(block, size, _alignment); }

// A null block makes this a plain allocation. A size of 0 does not free the block: it yields a
// block of zero bytes, because only -1 stands for a free. On failure the old block stays valid.
void* qxArenaMemoryPool::reallocAligned(void* block, uint64_t size, uint16_t alignment)
{
    if (size >= kMaxRequest) {
        refuseOversize(size);
        return nullptr;
    }
    return memoryOperation(block, int64_t(size), alignment);
}

// The common case without a frame: a class-sized block into the cache
// this thread used last.
void qxArenaMemoryPool::free(void* block)
{
    char* data = static_cast<char*>(block);
    if (__builtin_expect(data && qxArenaCacheOps::servesFree(this), 1)) {
        // The word in front of the block tells its form without a lock. A head guard word,
        // 0xAAAAAAAF, has the long and member bits set and an external block has the long bit, so
        // neither passes the test below.
        uint32_t h = load32(data - 4);
        if ((h & (kLongBit | kMemberBit | kAlignedBit | kExactBit)) == kExactBit &&
            qxArenaCacheOps::giveFast(this, data, h))
            return;
    }
    freeSlowly(block);
}

// qxFree's call: ownership is the slot in the block's header, checked against
// the pool's own code, as ownsMemory does. No header is read in front of a
// block outside the span of the pool's memory; an external block goes the
// slow way, which knows them.
bool qxArenaMemoryPool::freeIfOwned(void* block)
{
    char* data = static_cast<char*>(block);
    if (!data || !_arenaState)
        return false;
    // The raw bounds are enough to keep the header read inside the pool's memory; the slot in the
    // header is compared afterwards.
    if (_size != 0) {
        if (addr(data) < addr(_rawMemory) + kShortHeader || addr(data) >= addr(_rawMemory) + _size)
            return false;
    } else if (std::atomic_ref<int32_t>(_arenaState->externalCount).load(std::memory_order_relaxed) != 0) {
        return freeIfOwnedSlowly(block);
    } else if (addr(data) < std::atomic_ref<uintptr_t>(_arenaState->lowest).load(std::memory_order_relaxed) +
                                kShortHeader ||
               addr(data) >= std::atomic_ref<uintptr_t>(_arenaState->highest).load(std::memory_order_relaxed)) {
        return false;
    }
    if (__builtin_expect(_isActive && qxArenaCacheOps::servesFree(this), 1)) {
        uint32_t h = load32(data - 4);
        // Shifting by 23 instead of 24 yields twice the slot, which is the form of the pool's
        // code: slot 3 gives 6. The mask 62 also drops the top bit of the size field, which lands
        // in bit 0.
        if ((h & (kLongBit | kMemberBit | kAlignedBit | kExactBit)) == kExactBit &&
            int((h >> 23) & 62) == _tableCode && qxArenaCacheOps::giveFast(this, data, h))
            return true;
    }
    return freeIfOwnedSlowly(block);
}

// Ownership and the free under one hold of the lock; a block for a thread's
// cache goes there after it.
bool qxArenaMemoryPool::freeIfOwnedSlowly(void* block)
{
    if (!isActive() || !_arenaState)
        return false;
    lock();
    // The header is read only after ownership is settled. A false answer leaves the block
    // untouched, so the caller may try elsewhere.
    if (!ownsLocked(block)) {
        unlock();
        return false;
    }
    char* data = static_cast<char*>(block);
    uint32_t h = load32(data - 4);
    // freeSlowly takes the lock itself, so it must be released before the call. Other blocks are
    // freed below without letting go of it.
    if (!(_poolOptionFlags & (kSentinels | kFillMemory)) && _heapIntegrityCheckLevel == kNoChecking &&
        _allocationLock && (h & (kLongBit | kMemberBit | kAlignedBit | kExactBit)) == kExactBit) {
        unlock();
        freeSlowly(block);
        return true;
    }
    freeLocked(block);
    unlock();
    return true;
}

// memoryOperation's free, the lock held.
void qxArenaMemoryPool::freeLocked(void* block)
{
    refreshPoolIndex();
    // A state not set up yet must go through consolidate before any chunk is handled.
    if (_arenaState->maxFast == 0) {
        qxArenaAllocator a{this, _arenaState};
        a.consolidate();
    }
    freeBlock(block, true);
}

void qxArenaMemoryPool::freeSlowly(void* block)
{
    if (!block)
        return;
    // An ordinary short-header chunk of the fast bins under the lock.
    char* data = static_cast<char*>(block);
    // The same conditions as for allocation: with guard words the word in front of the block is no
    // header, and fills and checks are freeBlock's work.
    if (__builtin_expect(!(_poolOptionFlags & (kSentinels | kFillMemory)) &&
                             _heapIntegrityCheckLevel == kNoChecking && _arenaState,
                         1)) {
        uint32_t h = load32(data - 4);
        if ((h & (kLongBit | kMemberBit | kAlignedBit | kExactBit)) == kExactBit && _allocationLock &&
            qxArenaCacheOps::give(this, data, h))
            return;
        if (!(h & (kLongBit | kMemberBit | kAlignedBit))) {
            char* c = data - kShortHeader;
            qxArenaState* st = _arenaState;
            lock();
            // Read under the lock, because a neighbour's free or allocation changes the flags in
            // this same word.
            uint64_t w = word(c);
            uint64_t s = w & ~kFlagMask;
            // The chunk must be handed out, be no fence post and fit the fast bins. Anything else,
            // a block freed twice included, falls through to freeLocked, where it is tested again
            // and reported.
            if ((w & (kInUse | kFence)) == kInUse && s <= (st->maxFast & ~uint64_t(3))) {
                // Bits 4 to 23 of the header hold the size the caller asked for, the number that
                // the allocation added.
                _allocedBytes -= (h >> 4) & 0xFFFFF;
                _allocedBytesWithOverhead -= s;
                ++_nFrees;
                // Only the chunk's own flag is cleared. The next chunk keeps its previous-in-use
                // flag, so no neighbour merges with a chunk that lies in a fast bin.
                word(c) = w & ~kInUse;
                int i = fastIndex(s);
                fastLink(c) = st->fastBins[i];
                st->fastBins[i] = c;
                // Both flags must be set once a chunk is filed: checkState expects the one, and
                // the other stops fastMalloc from cutting the top. The test spares a write when
                // they are set already.
                if ((st->maxFast & (kAnyFree | kFastChunks)) != (kAnyFree | kFastChunks))
                    st->maxFast |= kAnyFree | kFastChunks;
                unlock();
                return;
            }
            freeLocked(block);
            unlock();
            return;
        }
    }
    memoryOperation(block, -1, _alignment);
}

// Locates the chunk behind a caller's pointer under the pool's guard-word
// rule: the data start (the chunk's caller bytes) or null when the head
// guard word is wrong.
namespace {
// What locate finds out about a caller's pointer. After a bad head the pad and the tail fields
// stay 0, because they are computed from words that can no longer be relied on.
struct Located {
    char* data;      // the chunk's caller bytes (before the pad)
    uint64_t pad;
    bool headBad;
    bool tailBad;
    uint32_t headFound;
    uintptr_t tailAddress;
    uint32_t tailFound;
};

Located locate(char* block, bool sentinels)
{
    Located l{block, 0, false, false, 0, 0, 0};
    if (!sentinels)
        return l;
    uint32_t head = load32(block - 4);
    // Without the guard word the block is either a member of a multiple allocation, which is
    // accepted as it is, or damaged. In the second case nothing further is read.
    if (head != kHeadSentinel) {
        if (hWord(block) & kMemberBit)
            return l;  // a member of a multiple allocation carries no guard words
        l.headBad = true;
        l.headFound = head;
        return l;
    }
    // The word before the guard word holds the pad, the distance back to the start of the chunk's
    // bytes. The recorded size covers pad, caller's bytes and tail word: for 100 bytes with a pad
    // of 16 it is 120, and the tail word lies at 116.
    l.pad = load32(block - 8);
    l.data = block - l.pad;
    uint64_t recorded = recordedSize(l.data);
    l.tailAddress = addr(l.data) + recorded - 4;
    l.tailFound = load32(reinterpret_cast<void*>(l.tailAddress));
    l.tailBad = l.tailFound != kTailSentinel;
    return l;
}
}  // namespace

// The one place where blocks leave the arena or the external list; the caller holds the lock.
// guarded is false for the block that carries a multiple allocation, as it has no guard words of
// its own. The result is null in each case, whether the block was freed or refused.
void* qxArenaMemoryPool::freeBlock(void* block, bool guarded)
{
    qxArenaAllocator a{this, _arenaState};
    if (_heapIntegrityCheckLevel >= kHeavyChecking)
        checkHeap();
    char* p = static_cast<char*>(block);
    bool sentinels = guarded && (_poolOptionFlags & kSentinels) != 0;
    Located l = locate(p, sentinels);
    // With a bad head word the start of the data is unknown, so the block is reported and kept.
    if (l.headBad) {
        if (_messageLevel >= kErrorMessages)
            arenaReport(89, "qxArenaMemoryPool::free(E89): Bad head sentinel.  Address 0x%" PRIxPTR
                            ", expected 0x%x, got 0x%x.",
                        addr(p), kHeadSentinel, l.headFound);
        if (_messageLevel >= kNotifications)
            arenaReport(90, "qxArenaMemoryPool::free(E90) - Invalid memory block 0x%" PRIxPTR ".\n", addr(p));
        return nullptr;
    }
    // A bad tail word is only reported: the block's start is still known, and the free goes on.
    if (l.tailBad && _messageLevel >= kErrorMessages)
        arenaReport(88, "qxArenaMemoryPool::free(E88): Bad tail sentinel.  Address 0x%" PRIxPTR
                        ", expected 0x%x, got 0x%x.",
                    l.tailAddress, kTailSentinel, l.tailFound);
    char* data = l.data;
    uint32_t h = hWord(data);
    // A short header with the cached mark is refused here, before any count changes.
    if (!isLongHeader(data) && (h & kCachedMark) == kCachedMark) {
        a.blockReport(21, chunkOfData(data), "(E21) This block should be marked as in use but it's not.");
        return nullptr;
    }
    if ((h & kMemberBit) && !isExternal(data)) {
        // A member of a multiple allocation: the count word lies the link's distance back.
        char* header = data - (isLongHeader(data) ? 12 : 4);
        // The link word in front of the header gives the distance back. For a first member with a
        // short header at b + 16 the link lies at b + 8 and holds 4, which leads to the count word
        // at b + 4.
        char* countWord = header - 4 - load32(header - 4);
        // The upper half of the count word is the number of members still held. It must reach 0
        // before the shared block goes, so a single member's free returns no memory.
        uint16_t live = load16(countWord + 2);
        if (live == 0) {
            if (_messageLevel >= kNotifications)
                arenaReport(-1, "free() call on gang alloced memory that was already free (0x%08" PRIxPTR ")",
                            addr(block));
            return nullptr;
        }
        store16(countWord + 2, uint16_t(live - 1));
        ++_nFrees;
        if (live - 1 == 0) {
            --_nFrees;  // the whole block counts its own free below
            freeBlock(countWord - 4, false);
        }
        return nullptr;
    }
    uint64_t recorded = recordedSize(data);
    // Takes pad and tail word off again, so that the count drops by what the caller asked for: 120
    // - 16 - 4 gives 100.
    uint64_t visible = sentinels && l.pad ? recorded - l.pad - 4 : recorded;
    // An external block has no chunk in the arena; its size comes from the header alone and its
    // memory goes back to the system allocator. It leaves the list first, so that holdsBlockAt
    // never finds an address already given back.
    if (isExternal(data)) {
        uint64_t chunk = recorded + kShortHeader;
        if (_poolOptionFlags & kFillMemory)
            std::memset(data, 0xFD, recorded);
        _allocedBytes -= visible;
        _allocedBytesWithOverhead -= chunk;
        ++_nFrees;
        noteExternal(data, false);
        qxCurrentSystemMemory()->free(data - kShortHeader);
        return nullptr;
    }
    char* c = chunkOfData(data);
    // The free chunk before it is checked where it is merged.
    if (_heapIntegrityCheckLevel >= kLightChecking && !a.checkInUseChunk(c, false, false))
        return nullptr;
    // A chunk that is not handed out is never freed again: the arena's bins
    // would take it twice.
    if (!(word(c) & kInUse) || (word(c) & kFence)) {
        a.blockReport(21, c, "(E21) This block should be marked as in use but it's not.");
        return nullptr;
    }
    uint64_t s = csize(c);
    // Must come before freeChunk, because a free chunk keeps its links and footer inside these
    // bytes.
    if (_poolOptionFlags & kFillMemory)
        std::memset(data, 0xFD, s - (data - c));
    _allocedBytes -= visible;
    _allocedBytesWithOverhead -= s;
    ++_nFrees;
    a.freeChunk(c);
    return nullptr;
}

// The general path for three requests: a null block allocates, a size of -1 frees, anything else
// resizes. It takes the lock itself, so it must not be called with the lock held, and releases it
// on every way out. Errors found after the lock is taken are mostly reported once it is free
// again.
void* qxArenaMemoryPool::memoryOperation(void* block, int64_t size, uint16_t alignment)
{
    lock();
    qxArenaState* st = _arenaState;
    if (!st) {
        unlock();
        return nullptr;
    }
    refreshPoolIndex();
    qxArenaAllocator a{this, st};
    if (st->maxFast == 0)
        a.consolidate();
    // The stricter of the two alignments counts, and never less than 16: 8 and 1 give 16, 64 and 8
    // give 64.
    uint64_t al = alignment > _alignment ? alignment : _alignment;
    if (al < 16)
        al = 16;
    bool sentinels = (_poolOptionFlags & kSentinels) != 0;
    // The pad is as large as the alignment, so that the pointer behind it stays aligned. With
    // alignment 32 the request grows by 36: the pad and 4 bytes for the tail word.
    uint64_t pad = sentinels ? al : 0;
    uint64_t extra = sentinels ? al + 4 : 0;

    if (size == -1) {
        if (block)
            freeBlock(block, true);
        unlock();
        return nullptr;
    }
    uint64_t n = uint64_t(size);
    if (n >= kMaxRequest) {
        unlock();
        refuseOversize(n);
        return nullptr;
    }
    uint64_t held = _maxSize != ~uint64_t(0) ? exactAllocatedBytes() : _allocedBytes;
    // The second test catches a sum that wraps, which the first would miss.
    if (held + n > _maxSize || held + n < held) {
        uint32_t allocated = uint32_t(held);
        unlock();
        if (_messageLevel >= kNotifications)
            arenaReport(91, "qxArenaMemoryPool::memoryOperation[%d](E91) - Operation refused request of %" PRIu64
                            " bytes\nPool has already allocated %u bytes of maximum %u bytes\n",
                        int(poolIndex()), n, allocated, uint32_t(_maxSize));
        return nullptr;
    }
    uint64_t req = n + extra;
    char* c = nullptr;
    char* oldData = nullptr;
    char* oldPointer = static_cast<char*>(block);
    uint64_t oldVisible = 0, oldChunk = 0;
    bool moved = true;
    bool oldExternal = false;
    bool oldMember = false;
    if (!block) {
        // Chunk data is 16-aligned anyway, so memalign is needed only for more than that.
        c = al == 16 ? a.malloc(req) : a.memalign(al, req);
    } else {
        Located l = locate(oldPointer, sentinels);
        // Tested before anything is allocated: a block with a damaged head is neither copied nor
        // freed.
        if (l.headBad) {
            if (_messageLevel >= kErrorMessages)
                arenaReport(93, "qxArenaMemoryPool::realloc(E93): Bad head sentinel.  Address 0x%" PRIxPTR
                                ", expected 0x%x, got 0x%x.",
                            addr(oldPointer), kHeadSentinel, l.headFound);
            unlock();
            return nullptr;
        }
        if (l.tailBad && _messageLevel >= kErrorMessages)
            arenaReport(92, "qxArenaMemoryPool::realloc(E92): Bad tail sentinel.  Address 0x%" PRIxPTR
                            ", expected 0x%x, got 0x%x.",
                        l.tailAddress, kTailSentinel, l.tailFound);
        oldData = l.data;
        uint64_t recorded = recordedSize(oldData);
        oldVisible = sentinels && l.pad ? recorded - l.pad - 4 : recorded;
        oldExternal = isExternal(oldData);
        oldMember = !oldExternal && (hWord(oldData) & kMemberBit);
        // An external block lies outside the regions and a member shares its chunk with others, so
        // neither can be resized where it is. Both get a new block and a copy.
        if (oldExternal || oldMember) {
            c = al == 16 ? a.malloc(req) : a.memalign(al, req);
        } else {
            char* oc = chunkOfData(oldData);
            if (!(word(oc) & kInUse)) {
                unlock();
                if (_messageLevel >= kErrorMessages)
                    a.blockReport(21, oc, "(E21) This block should be marked as in use but it's not.");
                return nullptr;
            }
            // Read now, because resizing in place changes the chunk's size and the old number is
            // needed for the count.
            oldChunk = csize(oc);
            // Staying in place needs an unchanged pad, or the caller's bytes would sit at the
            // wrong distance from the start. This fails for a block made before guard words were
            // switched on or off.
            if (al == 16 && l.pad == pad) {
                c = a.resizeInPlace(oc, req);
                if (c)
                    moved = false;
                else
                    c = a.malloc(req);
            } else {
                c = a.memalign(al, req);
            }
        }
    }
    // The old block has not been freed at this point, so after a failed resize the caller still
    // holds it with its contents.
    if (!c) {
        unlock();
        if (_messageLevel >= kErrorMessages)
            arenaError(94, "qxArenaMemoryPool::memoryOperation[%d](E94) - Operation failed on request of %" PRIu64
                           " bytes: out of memory (%" PRIu64 " bytes held from the system)\n",
                       int(poolIndex()), n, _systemAllocated);
        return nullptr;
    }
    char* data = dataOfChunk(c);
    if (_heapIntegrityCheckLevel >= kLightChecking && recordedSize(data) != req)
        a.blockReport(65, c, "(E65) Software error - unexpected block size.");
    char* result = data + pad;
    if (block) {
        if (moved) {
            // Copies the smaller of the two sizes: shrinking from 100 to 40 moves 40 bytes. The
            // copy must come before the free, which may overwrite the old bytes.
            std::memmove(result, oldPointer, oldVisible < n ? oldVisible : n);
            // The old block goes through the ordinary free, which counts it.
            freeBlock(oldPointer, true);
        } else {
            // A block resized in place does not pass through freeBlock, so its old figures are
            // taken off here. Either way a resize counts as one free and one allocation.
            _allocedBytes -= oldVisible;
            _allocedBytesWithOverhead -= oldChunk;
            ++_nFrees;
        }
    }
    // Written after the copy and also for a block that stayed in place, since its tail word moves
    // with the new size. For 100 bytes and a pad of 16 the tail word goes to data + 116.
    if (sentinels) {
        store32(result - 8, uint32_t(pad));
        store32(result - 4, kHeadSentinel);
        // The tail word is the last word of the recorded bytes, right after the caller's.
        store32(data + req - 4, kTailSentinel);
    }
    _allocedBytes += n;
    _allocedBytesWithOverhead += csize(c);
    ++_nAllocs;
    // Copied while the lock is held, as the filling below happens without it.
    int flags = _poolOptionFlags;
    unlock();
    // No other thread knows the new block yet: it is filled without the lock.
    if (!block) {
        // The fill pattern wins when both flags are set. Bytes gained by a resize are neither
        // filled nor cleared.
        if (flags & kFillMemory)
            std::memset(result, 0xCD, n);
        else if (flags & kZeroMemory)
            std::memset(result, 0, n);
    }
    return result;
}

// Allocates from the system allocator instead of the arena, yet under the pool's ceiling and
// counts. The block gets the long header with the external bit and an entry in the list, by which
// freeing and ownership tests recognise it.
void* qxArenaMemoryPool::mallocExternal(uint64_t size)
{
    lock();
    uint64_t held = _maxSize != ~uint64_t(0) ? exactAllocatedBytes() : _allocedBytes;
    if (held + size > _maxSize || size >= kMaxRequest) {
        uint32_t allocated = uint32_t(held);
        unlock();
        if (_messageLevel >= kNotifications)
            arenaReport(83, "qxMallocMemoryPool[%d](E83) - refused request of %" PRIu64
                            " bytes\nPool has already allocated %u bytes of maximum %u bytes\n",
                        int(poolIndex()), size, allocated, uint32_t(_maxSize));
        return nullptr;
    }
    refreshPoolIndex();
    bool sentinels = (_poolOptionFlags & kSentinels) != 0;
    uint64_t s = sentinels ? 20 : 0;  // pad of 16 and the tail word
    char* allocation = static_cast<char*>(qxCurrentSystemMemory()->malloc(size + s + kShortHeader));
    if (!allocation) {
        unlock();
        if (_messageLevel >= kNotifications)
            arenaReport(82, "qxArenaMemoryPool[%d](E82) - malloc failed on request of %" PRIu64 " bytes\n",
                        int(poolIndex()), size);
        return nullptr;
    }
    char* data = allocation + kShortHeader;
    // A block missing from the list would not be recognised as the pool's, so it is given back
    // when the list cannot grow.
    if (!noteExternal(data, true)) {
        qxCurrentSystemMemory()->free(allocation);
        unlock();
        if (_messageLevel >= kNotifications)
            arenaReport(82, "qxArenaMemoryPool[%d](E82) - malloc failed on request of %" PRIu64 " bytes\n",
                        int(poolIndex()), size);
        return nullptr;
    }
    uint64_t recorded = size + s;
    uint32_t sl = poolIndex() / 2;
    // The size is split: its low 20 bits go here and the next 12 into x. A size of 0x123456 leaves
    // 0x23456 here and 1 in x. The long form is used for small sizes too, as only x has the
    // external bit.
    uint32_t h = kLongBit | ((sl & 31) << 24) | (uint32_t(recorded & 0xFFFFF) << 4) | (2u << 1);
    uint32_t x = kLongBit | kExternalBit | (((sl >> 5) & 0xFFF) << 12) | uint32_t((recorded >> 20) & 0xFFF);
    store32(data - 12, h);
    store32(data - 8, 0);
    store32(data - 4, x);
    _allocedBytes += size;
    _allocedBytesWithOverhead += recorded + kShortHeader;
    ++_nAllocs;
    char* result = data;
    if (sentinels) {
        // The pad of 16 goes to data + 8 and the guard word to data + 12, directly in front of the
        // caller's bytes at data + 16.
        store32(data + 16 - 8, 16);
        store32(data + 16 - 4, kHeadSentinel);
        store32(data + recorded - 4, kTailSentinel);
        result = data + 16;
    }
    if (_poolOptionFlags & kFillMemory)
        std::memset(result, 0xCD, size);
    else if (_poolOptionFlags & kZeroMemory)
        std::memset(result, 0, size);
    unlock();
    return result;
}

qxResult qxArenaMemoryPool::mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks)
{
    if (_alignment > 16)
        return mallocMultipleAligned(count, sizes, blocks, nullptr);
    if (!blocks || !sizes || count == 0)
        return kFailure;
    // Layout: total (32 bits) and the count word, then per member a link word
    // back to the count word and the header in front of 16-aligned data.
    uint64_t layout = 8;
    // Room is reckoned for the long header in each member, since the slot is settled only by the
    // allocation. Sizes 20 and 40 give 8, then 32 + 20 = 52, then 80 + 40 = 120. The second pass
    // below may use less but not more.
    for (uint16_t i = 0; i < count; ++i) {
        // Setting the sum to the limit lets the one refusal below handle both a single oversized
        // member and an oversized total.
        if (sizes[i] >= kMaxRequest) {
            layout = kMaxRequest;
            break;
        }
        uint64_t headerBytes = needsLong(sizes[i], 32) ? 12 : 4;  // room for either form
        layout = roundUp(layout + 4 + headerBytes, 16) + sizes[i];
        if (layout >= kMaxRequest)
            break;
    }
    if (layout >= kMaxRequest) {
        for (uint16_t i = 0; i < count; ++i)
            blocks[i] = nullptr;
        if (_messageLevel >= kErrorMessages)
            qxReportError("qxArenaMemoryPool 0x%" PRIxPTR " - refused multiple allocation of %u blocks: "
                          "more than 4294967263 bytes\n",
                          addr(this), unsigned(count));
        return kFailure;
    }
    int flags = _poolOptionFlags;
    _poolOptionFlags &= ~kSentinels;
    char* b = static_cast<char*>(malloc(layout));
    _poolOptionFlags = flags;
    if (!b) {
        for (uint16_t i = 0; i < count; ++i)
            blocks[i] = nullptr;
        return kFailure;
    }
    lock();
    // Each member counts as an allocation of its own, matching the frees counted one by one in
    // freeBlock.
    _nAllocs += count - 1;  // the block itself counted one
    uint32_t sl = poolIndex() / 2;
    char* countWord = b + 4;
    store32(b, uint32_t(layout));
    store16(countWord, 0);
    // All members start out as held. freeBlock counts this number down, and freeMultiple sets it
    // to 0.
    store16(countWord + 2, count);
    uint64_t offset = 8;
    for (uint16_t i = 0; i < count; ++i) {
        // The same steps as in the first pass, now with the true slot. Sizes 20 and 40 with short
        // headers land at offsets 16 and 48.
        uint32_t headerBytes = needsLong(sizes[i], sl) ? 12 : 4;
        offset = roundUp(offset + 4 + headerBytes, 16);
        char* data = b + offset;
        char* link = data - headerBytes - 4;
        // The distance, not an address, is kept: it fits in 32 bits, and freeBlock needs nothing
        // else to find the count word.
        store32(link, uint32_t(link - countWord));
        writeHeader(data, sizes[i], sl, true);
        blocks[i] = data;
        offset += sizes[i];
    }
    unlock();
    return kSuccess;
}

qxResult qxArenaMemoryPool::mallocMultipleAligned(uint16_t, const uint64_t*, void** blocks, const uint16_t*)
{
    (void)blocks;
    return kFailure;
}

// Frees the whole allocation through its first member; the count and the other pointers are not
// read. Members already freed singly are not counted again: with 3 of 5 still held, _nFrees rises
// by 3 in all.
void qxArenaMemoryPool::freeMultiple(uint16_t, void** blocks)
{
    if (!blocks || !blocks[0])
        return;
    lock();
    char* data = static_cast<char*>(blocks[0]);
    char* header = data - (isLongHeader(data) ? 12 : 4);
    char* countWord = header - 4 - load32(header - 4);
    uint16_t live = load16(countWord + 2);
    _nFrees += live;
    store16(countWord + 2, 0);
    // With no member left the shared block went with the last of them, so it is not freed again.
    if (live > 0) {
        --_nFrees;  // the block's own free counts one
        freeBlock(countWord - 4, false);
    }
    unlock();
}

bool qxArenaMemoryPool::canFree() { return true; }

// Gives memory back to the system and tells whether any went. The cache is drained before the lock
// is taken, so that its chunks can count as free.
bool qxArenaMemoryPool::trim()
{
    qxArenaCacheOps::drainMine(this);
    lock();
    bool any = false;
    if (_arenaState) {
        qxArenaAllocator a{this, _arenaState};
        any = a.trimRegions();
        // purgeFreePages stands on the left so that it runs even when trimRegions has already
        // succeeded.
        any = a.purgeFreePages() || any;
    }
    unlock();
    return any;
}

// The bytes the caller asked for, not the chunk's size, and 0 for null. With guard words 120
// recorded bytes and a pad of 16 give 100; a member has no guard words, and its recorded size is
// the answer.
uint64_t qxArenaMemoryPool::getMemorySize(const void* block)
{
    if (!block)
        return 0;
    const char* p = static_cast<const char*>(block);
    if (_poolOptionFlags & kSentinels) {
        uint32_t head = load32(p - 4);
        if (head == kHeadSentinel) {
            uint32_t pad = load32(p - 8);
            return recordedSize(p - pad) - pad - 4;
        }
        if (!(hWord(p) & kMemberBit) && _messageLevel >= kErrorMessages)
            arenaReport(86, "qxArenaMemoryPool::getMemorySize(E86): Bad head sentinel.  Address 0x%" PRIxPTR
                            ", expected 0x%x, got 0x%x.",
                        addr(p), kHeadSentinel, head);
    }
    return recordedSize(p);
}

uint64_t qxArenaMemoryPool::getChunkSize(const void* block) const
{
    char* p = const_cast<char*>(static_cast<const char*>(block));
    // Steps back over the pad, because the header lies in front of the chunk's bytes and not in
    // front of the caller's pointer.
    if (_poolOptionFlags & kSentinels && load32(p - 4) == kHeadSentinel)
        p -= load32(p - 8);
    // An external block has no size word in front to read, so its size is rebuilt from the header,
    // the 16 bytes before the data included.
    if (isExternal(p))
        return recordedSize(p) + kShortHeader;
    return csize(chunkOfData(p));
}

bool qxArenaMemoryPool::ownsMemory(const void* address)
{
    if (!address)
        return false;
    // No word is read in front of an address before it is known to lie in the
    // pool's memory: another's may be freed, unmapped or a foreign header.
    const char* p = static_cast<const char*>(address);
    // Outside the span of the regions and no external block: no lock needed.
    if (_size == 0 && _arenaState &&
        std::atomic_ref<int32_t>(_arenaState->externalCount).load(std::memory_order_relaxed) == 0) {
        // systemExtend widens this span and systemRelease leaves it as it is, so an address inside
        // proves nothing yet; ownsLocked decides.
        uintptr_t a = addr(p);
        if (a < std::atomic_ref<uintptr_t>(_arenaState->lowest).load(std::memory_order_relaxed) ||
            a >= std::atomic_ref<uintptr_t>(_arenaState->highest).load(std::memory_order_relaxed))
            return false;
    }
    lock();
    bool held = ownsLocked(p);
    unlock();
    return held;
}

// ownsMemory's answer for an address within the span of the pool's memory; the lock is held.
bool qxArenaMemoryPool::ownsLocked(const void* address) const
{
    const char* p = static_cast<const char*>(address);
    bool held = holdsBlockAt(addr(p));
    // The pad read from memory may be any number, so the address it leads to is tested again
    // before the slot is read in front of it.
    if (held && (_poolOptionFlags & kSentinels)) {
        if (load32(p - 4) == kHeadSentinel) {
            p -= load32(p - 8);
            held = holdsBlockAt(addr(p));
        } else if (!(hWord(p) & kMemberBit)) {
            held = false;
        }
    }
    if (!held)
        return false;
    // The header names a slot, and twice the slot is the pool's code. The bound is tested before
    // the registry is asked, since the long form can hold slots up to 17 bits wide.
    uint32_t s = recordedSlot(p);
    if (s >= uint32_t(kMemoryPoolsPerTable))
        return false;
    // The registry keeps the pool's own code with its entry.
    return _tableCode == int(s * 2) || qxGetMemoryPoolFromIndex(int(s * 2)) == this;
}

void qxArenaMemoryPool::dump(int, int, int, const char* fileName)
{
    static const char kText[] = "The method dump() has no meaning for an qxArenaMemoryPool\n";
    if (!fileName) {
        std::fputs(kText, stdout);
        std::fflush(stdout);
        return;
    }
    // Without the registered core no file object can be made; that case ends in the same report as
    // a file that does not open.
    qxMetaObject* fileClass = qxIsCoreRegistered() ? qxFile::getMetaObject() : nullptr;
    auto* file = fileClass ? static_cast<qxFile*>(fileClass->createInstance(getMemoryPool())) : nullptr;
    if (!file || !file->openFile(fileName, "w")) {
        if (_messageLevel >= kWarningMessages)
            arenaReport(87, "qxArenaMemoryPool::dump() (E87) Could not open file (%s) for output\n", fileName);
        qxRelease(file);
        return;
    }
    // One byte less than the array, so that the closing zero is not written.
    file->write(kText, 1, int(sizeof kText - 1));
    file->close();
    qxRelease(file);
}

qxEventTracker* qxArenaMemoryPool::getEventTracker() { return _eventTracker; }

void qxArenaMemoryPool::setEventTracker(qxEventTracker* tracker)
{
    // The new tracker is referenced before the old one is released: when the same one is set
    // again, its last reference might otherwise go.
    if (tracker)
        asObject(tracker)->ref();
    qxRelease(asObject(_eventTracker));
    _eventTracker = tracker;
}

// Ends the pool's use of memory; blocks still held are reported, not waited for. A second call
// finds no state and returns.
void qxArenaMemoryPool::shutdown()
{
    if (!_arenaState)
        return;
    // The pool goes: the chunks of every thread's cache come back, so that
    // trimming gives their regions back too.
    qxArenaCacheOps::retireAll(this);
    lock();
    qxArenaAllocator a{this, _arenaState};
    if (_arenaState->maxFast)
        a.consolidate();
    // Taken after the caches are retired and with the lock held; the reports below work from this
    // copy once the lock is free.
    Statistics counts = exactStatistics();
    unlock();
    // Different counts with no bytes outstanding can come from blocks of zero bytes, which add to
    // the count but not to the total.
    if (counts.bytes != 0) {
        if (_messageLevel >= kNotifications)
            arenaReport(84, "qxArenaMemoryPool[%d](E84) being reset with outstanding memory blocks of %u bytes.\n",
                        int(poolIndex()), uint32_t(counts.bytes));
    } else if (counts.allocs != counts.frees) {
        if (_messageLevel >= kNotifications)
            arenaReport(85, "qxArenaMemoryPool[%d](E85) being reset with %d allocations and %d frees.\n",
                        int(poolIndex()), counts.allocs, counts.frees);
    }
    // trim takes the lock itself, so it has to be free here. Locking is ended before the state is
    // released because the lock word lies inside the state.
    trim();
    setLocking(false);
    releaseState();
}

qxResult qxArenaMemoryPool::setPreSize(uint32_t bytes)
{
    _preSize = bytes;
    return kSuccess;
}
uint32_t qxArenaMemoryPool::getPreSize() { return _preSize; }
uint64_t qxArenaMemoryPool::querySystemAllocated() { return _systemAllocated; }

// Gets a region from the system and widens the pool's span by it. A pool in raw memory may not
// grow and answers kNoAddress. The bounds follow the address obtained, not the one asked for.
void* qxArenaMemoryPool::systemExtend(void* address, uint64_t bytes)
{
    if (_size != 0 || !_arenaState)
        return qxSystemMemory::kNoAddress;
    void* got = qxCurrentSystemMemory()->allocateAt(address, size_t(bytes));
    if (got == qxSystemMemory::kNoAddress)
        return got;
    _systemAllocated += bytes;
    uintptr_t start = addr(got);
    // Read without the lock by ownsMemory's first test.
    if (start < _arenaState->lowest)
        std::atomic_ref<uintptr_t>(_arenaState->lowest).store(start, std::memory_order_relaxed);
    // The upper bound is exclusive: it is the first address after the region.
    if (start + bytes > _arenaState->highest)
        std::atomic_ref<uintptr_t>(_arenaState->highest).store(start + bytes, std::memory_order_relaxed);
#ifdef QX_ARENA_LSAN
    // Blocks of the run-time heap may be held only from arena memory: the
    // leak checker must look here. Given back ranges are not readable and so
    // not scanned; registrations stay (they can only be removed whole).
    __lsan_register_root_region(got, size_t(bytes));
#endif
    return got;
}

qxResult qxArenaMemoryPool::systemRelease(void* address, uint64_t bytes)
{
    if (_size != 0)
        return kFailure;
    // Stops at 0 instead of wrapping when more is released than was counted.
    _systemAllocated = _systemAllocated > bytes ? _systemAllocated - bytes : 0;
    return qxCurrentSystemMemory()->release(address, size_t(bytes));
}

void* qxArenaMemoryPool::systemBreak() { return qxCurrentSystemMemory()->currentTop(); }
void qxArenaMemoryPool::systemReserved() {}

// Before the first region this is the largest address and getHighAddress gives 0, so the two
// describe an empty span.
uintptr_t qxArenaMemoryPool::getLowAddress()
{
    if (_size != 0)
        return addr(_rawMemory);
    return _arenaState ? _arenaState->lowest : 0;
}

uintptr_t qxArenaMemoryPool::getHighAddress()
{
    if (_size != 0)
        return addr(_rawMemory) + _size;
    return _arenaState ? _arenaState->highest : 0;
}

// Keeps the list of regions in step with the heap's growth and shrinking. For growth address is
// where the new memory starts; for a negative delta it is the region's new end, and the amount
// itself is not used.
void qxArenaMemoryPool::updateBlockList(uintptr_t address, int64_t delta)
{
    qxArenaState* st = _arenaState;
    if (!st)
        return;
    int found = -1;
    for (int i = st->blockCount / 2 - 1; i >= 0; --i) {
        uintptr_t start = st->blockList[2 * i], end = st->blockList[2 * i + 1];
        // The end counts as inside, so that memory added right behind a region finds it. If two
        // entries match, the list is reported as invalid and left unchanged.
        if (start <= address && address <= end) {
            if (found >= 0) {
                if (_messageLevel >= kWarningMessages)
                    arenaReport(67, "qxArenaMemoryPool(E67): Block list is invalid.");
                return;
            }
            found = i;
        }
    }
    if (found >= 0) {
        uintptr_t* pair = &st->blockList[2 * found];
        if (delta < 0) {
            // Shrunk back to its start, the region is gone: the pairs behind it move down, 2
            // entries for a count of 6 and found at 1. Otherwise only the end moves, as from
            // 0x30000 to 0x20000.
            if (pair[0] == address) {
                std::memmove(pair, pair + 2, sizeof(uintptr_t) * size_t(st->blockCount - 2 * found - 2));
                st->blockCount -= 2;
            } else {
                pair[1] = address;
            }
        } else if (address + uint64_t(delta) > pair[1]) {
            // Memory that continues a region extends its pair: 0x10000 bytes at an end of 0x30000
            // make it 0x40000. A range already covered changes nothing.
            pair[1] = address + uint64_t(delta);
        }
        return;
    }
    if (delta < 0)
        return;
    // A full list grows by one pair. The old list is kept if that fails, and the new region then
    // goes unlisted.
    if (st->blockCount + 2 > st->blockCapacity) {
        int capacity = st->blockCapacity ? st->blockCapacity + 2 : kInitialBlockListEntries;
        auto* grown = static_cast<uintptr_t*>(
            qxCurrentSystemMemory()->realloc(st->blockList, sizeof(uintptr_t) * size_t(capacity)));
        if (!grown) {
            if (_messageLevel >= kErrorMessages)
                arenaReport(68, "qxArenaMemoryPool(E68): Unable to allocate new block list.");
            return;
        }
        st->blockList = grown;
        st->blockCapacity = capacity;
    }
    // Appended in order of arrival, not by address, so searches such as holdsBlockAt have to look
    // at the pairs one by one.
    st->blockList[st->blockCount] = address;
    st->blockList[st->blockCount + 1] = address + uint64_t(delta);
    st->blockCount += 2;
}

int qxArenaMemoryPool::getRegionCount() const { return _arenaState ? _arenaState->blockCount / 2 : 0; }

void qxArenaMemoryPool::getRegion(int index, uintptr_t* start, uintptr_t* end) const
{
    *start = *end = 0;
    // An index out of range, or a pool without a state, leaves both results at 0.
    if (_arenaState && index >= 0 && index < _arenaState->blockCount / 2) {
        *start = _arenaState->blockList[2 * index];
        *end = _arenaState->blockList[2 * index + 1];
    }
}
