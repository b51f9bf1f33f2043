#include "qxMallocMemoryPool.h"

#include "qxMemory.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxPoolWords.h"
#include "qxReport.h"
#include "qxSystemMemory.h"
#include "qxFile.h"
#include "qxThread.h"

#include <cinttypes>
#include <pthread.h>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Block layouts on 64-bit. The header words keep their bits: H (and for a
// long header a second word and X) sit directly in front of the caller's
// pointer, so a block's size and slot are found exactly as before. What
// changes is the room in front of them: the caller's bytes start 16-byte
// aligned, so a plain block is a heap allocation with a 16-byte prefix whose
// last 4 or 12 bytes are the header. The statistics keep counting the header
// as 4 or 12 bytes.
//
// A multiple allocation: the total size of the statistics (32 bits) and the
// count word (16-bit zero, 16-bit live count) at the start; each member's
// data starts 16-byte aligned, preceded by its header and, in front of that,
// a 32-bit distance back to the count word.

namespace {

constexpr uint32_t kLongBit = 0x80000000u;
constexpr uint32_t kAlignedBit = 0x40000000u;
constexpr uint32_t kMemberBit = 0x20000000u;
constexpr uint64_t kLongSize = 0x100000;
constexpr uint32_t kLongSlot = 32;
constexpr uint64_t kMaxBlockSize = 0xFFFFFFFFu;  // the header holds 32 bits of size
constexpr uint32_t kNoSlot = ~0u;                  // a pool in no pool table (with the core registered)
constexpr uintptr_t kPrefix = 16;                  // room in front of a plain block's data
constexpr uintptr_t kDataAlignment = 16;
static_assert(alignof(std::max_align_t) >= kDataAlignment, "the heap must return 16-byte aligned blocks");

using qxPoolWords::load16;
using qxPoolWords::load32;
using qxPoolWords::store16;
using qxPoolWords::store32;

QX_HOT bool needsLong(uint64_t size, uint32_t slot) { return size >= kLongSize || slot >= kLongSlot; }
QX_HOT uint32_t headerBytesFor(uint64_t size, uint32_t slot) { return needsLong(size, slot) ? 12 : 4; }
QX_HOT uint64_t round4(uint64_t size) { return (size + 3) & ~uint64_t(3); }
QX_HOT uintptr_t roundUp(uintptr_t value, uintptr_t unit) { return (value + unit - 1) & ~(unit - 1); }

// Writes the header for data of size bytes; returns the header bytes (4 or 12).
QX_HOT uint32_t writeHeader(char* data, uint64_t size, uint32_t slot, bool aligned, bool member)
{
    bool isLong = needsLong(size, slot);
    uint32_t h = (isLong ? kLongBit : 0) | (aligned ? kAlignedBit : 0) | (member ? kMemberBit : 0) |
                 ((slot & 31) << 24) | (uint32_t(size & 0xFFFFF) << 4) | ((isLong ? 2u : 0u) << 1);
    if (isLong) {
        uint32_t x = kLongBit | (((slot >> 5) & 0xFFF) << 12) | uint32_t((size >> 20) & 0xFFF);
        store32(data - 12, h);
        store32(data - 4, x);
        return 12;
    }
    store32(data - 4, h);
    return 4;
}

QX_HOT char* headerOf(const void* block)
{
    const char* p = static_cast<const char*>(block);
    return const_cast<char*>(p - ((load32(p - 4) & kLongBit) ? 12 : 4));
}

QX_HOT uint64_t sizeOf(const void* block)
{
    const char* p = static_cast<const char*>(block);
    uint32_t w = load32(p - 4);
    if (!(w & kLongBit))
        return (w >> 4) & 0xFFFFF;
    return ((load32(p - 12) >> 4) & 0xFFFFF) | (uint64_t(w & 0xFFF) << 20);
}

// The count word of a multiple allocation from a member's header.
QX_HOT char* countWordOf(char* header) { return header - 4 - load32(header - 4); }

// Field defaults that differ from zero.
void defaultMaxSize(qxMetaField* field)
{
    uint64_t value = ~uint64_t(0);
    field->setDefault(&value);
}
void defaultAlignment(qxMetaField* field)
{
    uint16_t value = 4;
    field->setDefault(&value);
}
void defaultMessageLevel(qxMetaField* field)
{
    int32_t value = qxMallocMemoryPool::kErrorMessages;
    field->setDefault(&value);
}

// The event tracker and the semaphore are kit objects whose classes derive
// from qxObject alone; their headers are not needed here for counting.
inline qxObject* asObject(void* object) { return static_cast<qxObject*>(object); }

// The allocation lock is a kit semaphore of count 1, made through its class
// in the default pool (while this pool is still unlocked, so a default pool
// that is this pool serves it without waiting on itself).
qxSemaphore* createAllocationLock(qxMallocMemoryPool* pool)
{
    qxSemaphore* lock = qxCreateSemaphore(1, 1, nullptr);
    if (!lock && pool->getMessageLevel() >= qxMallocMemoryPool::kErrorMessages)
        qxReportError("qxMallocMemoryPool 0x%" PRIxPTR " - no semaphore could be made for locking; "
                      "the pool stays unlocked\n",
                      reinterpret_cast<uintptr_t>(pool));
    return lock;
}
// Nothing between taking the lock and letting it go is a cancellation point
// (reports come after the lock is let go).
QX_HOT void waitLock(qxSemaphore* lock) { qxWaitLockNoCancel(lock); }
QX_HOT void signalLock(qxSemaphore* lock) { lock->release(); }
void closeLock(qxSemaphore* lock) { qxRelease(lock); }

}  // namespace

QX_BEGIN_FIELDS(qxMallocMemoryPool)
    QX_FIELD_BY_NAME(_allocedBytes, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_allocedBytesWithOverhead, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_elementSize, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_nAllocs, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_nFrees, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_maxSize, "qxUnsignedLongMetaField", &defaultMaxSize)
    QX_FIELD_BY_NAME(_size, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_alignment, "qxUnsignedShortMetaField", &defaultAlignment)
    QX_FIELD_BY_NAME(_eventTracker, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_isActive, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_allocationLock, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_messageLevel, "qxEnumMetaField", &defaultMessageLevel)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxMallocMemoryPool)

qxMallocMemoryPool::qxMallocMemoryPool()
    : _allocedBytes(0),
      _allocedBytesWithOverhead(0),
      _elementSize(0),
      _nAllocs(0),
      _nFrees(0),
      _maxSize(~uint64_t(0)),
      _size(0),
      _alignment(4),
      _eventTracker(nullptr),
      _isActive(false),
      _allocationLock(nullptr),
      _messageLevel(kErrorMessages)
{
}

qxMallocMemoryPool::BlockHeader qxMallocMemoryPool::decodeHeader(const void* block)
{
    BlockHeader b{};
    const char* p = static_cast<const char*>(block);
    uint32_t w = load32(p - 4);
    b.isLong = (w & kLongBit) != 0;
    b.h = b.isLong ? load32(p - 12) : w;
    b.x = b.isLong ? w : 0;
    b.size = sizeOf(block);
    b.slot = ((b.h >> 24) & 31) | (b.isLong ? ((b.x >> 12) & 0xFFF) << 5 : 0);
    b.isAligned = (b.h & kAlignedBit) != 0;
    b.isMember = (b.h & kMemberBit) != 0;
    b.headerBytes = 4 + 4 * int((b.h >> 1) & 7);
    return b;
}

QX_HOT void qxMallocMemoryPool::lock()
{
    if (_allocationLock)
        waitLock(_allocationLock);
}

QX_HOT void qxMallocMemoryPool::unlock()
{
    if (_allocationLock)
        signalLock(_allocationLock);
}

// Pool codes are 0 until the kit core is registered; then the code the
// registry gave the pool (the table scan only for a pool it did not enter).
// A pool in no table has no code its blocks could record (slot 0 would hand
// them to the root pool): kNoSlot, and it serves nothing.
QX_HOT uint32_t qxMallocMemoryPool::slot() const
{
    if (!qxIsCoreRegistered())
        return 0;
    int code = _tableCode;
    if (code < 0)
        code = qxGetMemoryPoolIndex(this);
    return code >= 0 ? uint32_t(code) / 2 : kNoSlot;
}

namespace {
__attribute__((noinline, cold)) void reportOversize(const qxMallocMemoryPool* pool, uint64_t size, const char* what)
{
    qxReportError("qxMallocMemoryPool 0x%" PRIxPTR " - refused %s of %" PRIu64
                  " bytes: a block holds at most 4294967295 bytes\n",
                  reinterpret_cast<uintptr_t>(pool), what, size);
}
}  // namespace

namespace {
__attribute__((noinline, cold)) void reportUnregistered(const qxMallocMemoryPool* pool, uint64_t size)
{
    if (pool->getMessageLevel() >= qxMallocMemoryPool::kErrorMessages)
        qxReportError("qxMallocMemoryPool 0x%" PRIxPTR " - refused request of %" PRIu64
                      " bytes: the pool is in no pool table\n",
                      reinterpret_cast<uintptr_t>(pool), size);
}

__attribute__((noinline, cold)) void reportMallocFailed(const qxMallocMemoryPool* pool, uint64_t size)
{
    qxReportNotice("qxMallocMemoryPool 0x%" PRIxPTR " - malloc failed on request of %" PRIu64 " bytes\n",
                   reinterpret_cast<uintptr_t>(pool), size);
}
}  // namespace

QX_HOT bool qxMallocMemoryPool::refuseOversize(uint64_t size, const char* what)
{
    if (__builtin_expect(size <= kMaxBlockSize, 1))
        return false;
    if (_messageLevel >= kErrorMessages)
        reportOversize(this, size, what);
    return true;
}

// Under the lock: the slot a request of size bytes is served with, or kNoSlot
// (the lock released, the refusal reported) when the size does not fit a
// header or the pool is in no pool table.
uint32_t qxMallocMemoryPool::admitRequest(uint64_t size)
{
    if (__builtin_expect(size > kMaxBlockSize, 0)) {
        unlock();
        refuseOversize(size, "request");
        return kNoSlot;
    }
    uint32_t s = slot();
    if (__builtin_expect(s == kNoSlot, 0)) {
        unlock();
        reportUnregistered(this, size);
    }
    return s;
}

qxResult qxMallocMemoryPool::setRawMemory(void*, uint64_t, bool) { return kFailure; }
bool qxMallocMemoryPool::isKestrinMemory() { return false; }
void* qxMallocMemoryPool::getRawMemory() { return nullptr; }
bool qxMallocMemoryPool::isAddressRangePool() { return false; }

void qxMallocMemoryPool::initialize()
{
    _countWord = 1;
    _meta = nullptr;
    _allocedBytes = _allocedBytesWithOverhead = 0;
    _nAllocs = _nFrees = 0;
    _elementSize = 0;
    _size = 0;
    _maxSize = ~uint64_t(0);
    _alignment = 1;
    qxRelease(asObject(_eventTracker));
    _eventTracker = nullptr;
    if (_allocationLock)
        closeLock(_allocationLock);
    _allocationLock = nullptr;
    _isActive = false;
    _messageLevel = kErrorMessages;
}

void qxMallocMemoryPool::activate()
{
    _isActive = true;
    // Blocks from before a deactivate stay valid and are freed later: their
    // frees must find what their allocations counted, so the statistics start
    // again only when no block is outstanding.
    if (_nAllocs != _nFrees)
        return;
    _allocedBytes = _allocedBytesWithOverhead = 0;
    _nAllocs = _nFrees = 0;
    _size = 0;
}

void qxMallocMemoryPool::reset() {}
void qxMallocMemoryPool::shutdown() {}
void qxMallocMemoryPool::deactivate() { _isActive = false; }
bool qxMallocMemoryPool::isActive() { return _isActive; }

qxResult qxMallocMemoryPool::setLocking(bool locking)
{
    if (locking) {
        if (!_allocationLock)
            _allocationLock = createAllocationLock(this);
        return _allocationLock ? kSuccess : kFailure;
    }
    if (_allocationLock) {
        // Taken once more, so that an operation still inside ends first. Locking
        // is switched while one thread uses the pool (start-up, shut-down).
        qxSemaphore* held = _allocationLock;
        waitLock(held);
        _allocationLock = nullptr;
        closeLock(held);
    }
    return kSuccess;
}

qxResult qxMallocMemoryPool::setSize(uint64_t size)
{
    _size = size;
    return kSuccess;
}
uint64_t qxMallocMemoryPool::getSize() { return _size; }

qxResult qxMallocMemoryPool::setAlignment(uint16_t alignment)
{
    _alignment = alignment;
    return kSuccess;
}
uint16_t qxMallocMemoryPool::getAlignment() { return _alignment; }

qxResult qxMallocMemoryPool::setElementSize(uint64_t size)
{
    if (refuseOversize(size, "element size"))
        return kFailure;
    _elementSize = uint32_t(size);
    return kSuccess;
}
uint64_t qxMallocMemoryPool::getElementSize() { return _elementSize; }

qxResult qxMallocMemoryPool::setMaxSize(uint64_t size)
{
    _maxSize = size;
    return kSuccess;
}
uint64_t qxMallocMemoryPool::getMaxSize() { return _maxSize; }

// The ceiling is tested on the bytes handed out alone, so the bytes with
// overhead can pass it: no free bytes then, rather than a wrapped count.
uint64_t qxMallocMemoryPool::getFreeBytes()
{
    return _maxSize > _allocedBytesWithOverhead ? _maxSize - _allocedBytesWithOverhead : 0;
}
uint64_t qxMallocMemoryPool::getLargestFreeBlock() { return getFreeBytes(); }
uint64_t qxMallocMemoryPool::getAllocatedBytes() { return _allocedBytes; }
uint64_t qxMallocMemoryPool::getAllocatedBytesWithOverhead() { return _allocedBytesWithOverhead; }

void* qxMallocMemoryPool::mallocElement() { return malloc(_elementSize); }

// The static system memory, when it is the current one: the hot paths then
// call the run-time heap directly (null: the general path handles the rest).
namespace {
QX_HOT qxSystemMemory* currentHeapSystemMemory()
{
    qxSystemMemory* system = gQxCurrentSystemMemory.load(std::memory_order_acquire);
    return system && qxIsStaticSystemMemory(system) ? system : nullptr;
}
}  // namespace

void* qxMallocMemoryPool::malloc(uint64_t size)
{
    // The common case in one straight line: no lock, no alignment beyond the
    // heap's, a size a header holds, within the ceiling, over the run-time
    // heap. Same header and statistics as the general path below.
    // The lock is tested first: the statistics are read only without one.
    if (__builtin_expect(_allocationLock != nullptr, 0))
        return mallocGeneral(size);
    uint64_t total = _allocedBytes + size;
    uint32_t s = slot();
    if (__builtin_expect(_alignment <= 4 && size <= kMaxBlockSize && total <= _maxSize && total >= size &&
                             s != kNoSlot && currentHeapSystemMemory(),
                         1)) {
        char* allocation = static_cast<char*>(__builtin_malloc(size + kPrefix));
        if (__builtin_expect(allocation != nullptr, 1)) {
            char* data = allocation + kPrefix;
            uint32_t headerBytes = writeHeader(data, size, s, false, false);
            _allocedBytes = total;
            _allocedBytesWithOverhead += kQxHeapBlockOverhead + headerBytes + round4(size);
            ++_nAllocs;
            return data;
        }
        if (_messageLevel >= kNotifications)
            reportMallocFailed(this, size);
        return nullptr;
    }
    return mallocGeneral(size);
}

// Out of line, so that the common case above needs no stack frame of its own.
__attribute__((noinline)) void* qxMallocMemoryPool::mallocGeneral(uint64_t size)
{
    lock();
    if (_alignment > 4) {
        unlock();
        return mallocAligned(size, _alignment);
    }
    uint32_t s = admitRequest(size);
    if (__builtin_expect(s == kNoSlot, 0))
        return nullptr;
    if (_allocedBytes + size > _maxSize || _allocedBytes + size < _allocedBytes) {
        uint32_t allocated = uint32_t(_allocedBytes);
        unlock();
        if (_messageLevel >= kNotifications)
            qxReportNotice("qxMallocMemoryPool 0x%" PRIxPTR " - refused request of %" PRIu64
                           " bytes\nPool has already allocated %u bytes of maximum %u bytes\n",
                           reinterpret_cast<uintptr_t>(this), size, allocated, uint32_t(_maxSize));
        return nullptr;
    }
    qxSystemMemory* system = qxCurrentSystemMemory();
    char* allocation = static_cast<char*>(qxSystemHeapMalloc(system, size + kPrefix));
    if (!allocation) {
        unlock();
        if (_messageLevel >= kNotifications)
            reportMallocFailed(this, size);
        return nullptr;
    }
    char* data = allocation + kPrefix;
    uint32_t headerBytes = writeHeader(data, size, s, false, false);
    _allocedBytes += size;
    _allocedBytesWithOverhead += qxSystemHeapBlockOverhead(system, allocation) + headerBytes + round4(size);
    ++_nAllocs;
    unlock();
    return data;
}

void* qxMallocMemoryPool::mallocAligned(uint64_t size, uint16_t alignment)
{
    lock();
    uint16_t a = alignment > _alignment ? alignment : _alignment;
    if (a <= 4) {
        unlock();
        return malloc(size);
    }
    if (a & (a - 1)) {
        unlock();
        if (_messageLevel >= kErrorMessages)
            qxReportError("qxMallocMemoryPool 0x%" PRIxPTR " - refused alignment %u: not a power of two\n",
                          reinterpret_cast<uintptr_t>(this), unsigned(a));
        return nullptr;
    }
    uint32_t s = admitRequest(size);
    if (__builtin_expect(s == kNoSlot, 0))
        return nullptr;
    if (_allocedBytes + size > _maxSize || _allocedBytes + size < _allocedBytes) {
        uint32_t allocated = uint32_t(_allocedBytes);
        unlock();
        if (_messageLevel >= kNotifications)
            qxReportNotice("qxMallocMemoryPool 0x%08" PRIxPTR " refused allocation request of %" PRIu64
                           " bytes on %d alignment.\nPool has already allocated %d bytes of maximum %d bytes.\n",
                           reinterpret_cast<uintptr_t>(this), size, int(a), int(allocated), int(uint32_t(_maxSize)));
        return nullptr;
    }
    // Never below the alignment every block has.
    uintptr_t effective = a < kDataAlignment ? kDataAlignment : a;
    qxSystemMemory* system = qxCurrentSystemMemory();
    char* allocation = static_cast<char*>(qxSystemHeapMalloc(system, size + effective + kPrefix));
    if (!allocation) {
        unlock();
        if (_messageLevel >= kNotifications)
            qxReportNotice("qxMallocMemoryPool 0x%" PRIxPTR " - mallocAligned failed on request of %" PRIu64
                           " bytes with alignment of %d\n",
                           reinterpret_cast<uintptr_t>(this), size, int(a));
        return nullptr;
    }
    uint32_t headerBytes = headerBytesFor(size, s);
    uintptr_t base = reinterpret_cast<uintptr_t>(allocation);
    char* data = reinterpret_cast<char*>(roundUp(base + kPrefix, effective));
    char* header = data - headerBytes;
    store16(header - 2, uint16_t(header - allocation));
    writeHeader(data, size, s, true, false);
    _allocedBytes += size;
    _allocedBytesWithOverhead += qxSystemHeapBlockOverhead(system, allocation) + headerBytes + round4(size);
    ++_nAllocs;
    unlock();
    return data;
}

namespace {
// count x size in *n, or false (reported) when the product wraps or does not
// fit a block.
bool callocBytes(const qxMallocMemoryPool* pool, uint64_t count, uint64_t size, uint64_t* n)
{
    if (!__builtin_mul_overflow(count, size, n) && *n <= kMaxBlockSize)
        return true;
    if (pool->getMessageLevel() >= qxMallocMemoryPool::kErrorMessages)
        qxReportError("qxMallocMemoryPool 0x%" PRIxPTR " - refused calloc of %" PRIu64 " x %" PRIu64
                      " bytes: a block holds at most 4294967295 bytes\n",
                      reinterpret_cast<uintptr_t>(pool), count, size);
    return false;
}
}  // namespace

void* qxMallocMemoryPool::calloc(uint64_t count, uint64_t size)
{
    uint64_t n = 0;
    if (!callocBytes(this, count, size, &n))
        return nullptr;
    void* block = malloc(n);
    if (block)
        std::memset(block, 0, n);
    return block;
}

void* qxMallocMemoryPool::callocAligned(uint64_t count, uint64_t size, uint16_t alignment)
{
    uint64_t n = 0;
    if (!callocBytes(this, count, size, &n))
        return nullptr;
    void* block = mallocAligned(n, alignment);
    if (block)
        std::memset(block, 0, n);
    return block;
}

void* qxMallocMemoryPool::realloc(void* block, uint64_t newSize)
{
    lock();
    if (!block) {
        unlock();
        return malloc(newSize);
    }
    if (_alignment > 4) {
        unlock();
        return reallocAligned(block, newSize, _alignment);
    }
    char* data = static_cast<char*>(block);
    char* header = headerOf(data);
    uint32_t h = load32(header);
    if (h & (kAlignedBit | kMemberBit)) {
        unlock();
        return reallocAligned(block, newSize, 4);
    }
    if (__builtin_expect(newSize > kMaxBlockSize, 0)) {
        unlock();
        refuseOversize(newSize, "reallocation");
        return nullptr;
    }
    uint64_t oldSize = sizeOf(data);
    uint64_t grown = _allocedBytes - oldSize + newSize;
    if (grown > _maxSize) {
        unlock();
        return nullptr;
    }
    uint32_t s = slot();
    if (__builtin_expect(s == kNoSlot, 0)) {
        unlock();
        reportUnregistered(this, newSize);
        return nullptr;
    }
    uint32_t oldHeaderBytes = (h & kLongBit) ? 12 : 4;
    uint32_t newHeaderBytes = headerBytesFor(newSize, s);
    // The prefix is the same for both header kinds, so the data stays where it is.
    qxSystemMemory* system = qxCurrentSystemMemory();
    char* allocation = static_cast<char*>(qxSystemHeapRealloc(system, data - kPrefix, newSize + kPrefix));
    if (!allocation) {
        unlock();
        return nullptr;
    }
    data = allocation + kPrefix;
    writeHeader(data, newSize, s, false, false);
    _allocedBytes = grown;
    // The header and the rounding change with the size too: counted here, so
    // that the free of the block takes out exactly what was put in.
    _allocedBytesWithOverhead += (newHeaderBytes + round4(newSize)) - (oldHeaderBytes + round4(oldSize));
    ++_nAllocs;
    ++_nFrees;
    unlock();
    return data;
}

void* qxMallocMemoryPool::reallocAligned(void* block, uint64_t newSize, uint16_t alignment)
{
    lock();
    unlock();
    void* moved = mallocAligned(newSize, alignment);
    lock();
    if (!block || !moved) {
        unlock();
        return moved;
    }
    // The block is this pool's: the caller chose the pool that owns it.
    uint64_t oldSize = getMemorySize(block);
    std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
    unlock();
    free(block);
    return moved;
}

qxResult qxMallocMemoryPool::mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks)
{
    if (_alignment > 4) {
        // Aligned members are not served by this pool.
        auto* alignments = static_cast<uint16_t*>(malloc(uint64_t(count) * sizeof(uint16_t)));
        for (uint16_t i = 0; alignments && i < count; ++i)
            alignments[i] = _alignment;
        qxResult result = mallocMultipleAligned(count, sizes, blocks, alignments);
        free(alignments);
        return result;
    }
    lock();
    uint32_t s = slot();
    if (__builtin_expect(s == kNoSlot, 0)) {
        unlock();
        for (uint16_t i = 0; i < count; ++i)
            blocks[i] = nullptr;
        reportUnregistered(this, 0);
        return kFailure;
    }
    uint64_t total = 0;     // as the statistics count it
    uintptr_t layout = 8;   // the real extent: total word and count word first
    bool oversize = false;
    for (uint16_t i = 0; i < count; ++i) {
        uint64_t size = sizes[i];
        if (size > kMaxBlockSize) {
            oversize = true;
            break;
        }
        uint64_t headerBytes = headerBytesFor(size, s);
        uint64_t member = ((headerBytes + size + 3) & ~uint64_t(3));
        total += (member < 4 ? 4 : member) + 8;
        layout = roundUp(layout + 4 + headerBytes, kDataAlignment) + size;
    }
    if (oversize || total > kMaxBlockSize) {
        unlock();
        for (uint16_t i = 0; i < count; ++i)
            blocks[i] = nullptr;
        if (_messageLevel >= kErrorMessages)
            qxReportError("qxMallocMemoryPool 0x%" PRIxPTR " - refused multiple allocation of %u blocks: "
                          "more than 4294967295 bytes\n",
                          reinterpret_cast<uintptr_t>(this), unsigned(count));
        return kFailure;
    }
    qxSystemMemory* system = qxCurrentSystemMemory();
    char* allocation = nullptr;
    if (_allocedBytes + total <= _maxSize)
        allocation = static_cast<char*>(qxSystemHeapMalloc(system, layout));
    if (!allocation) {
        for (uint16_t i = 0; i < count; ++i)
            blocks[i] = nullptr;
        unlock();
        return kFailure;
    }
    _nAllocs += count;
    _allocedBytes += total;
    _allocedBytesWithOverhead += qxSystemHeapBlockOverhead(system, allocation) + total;
    char* countWord = allocation + 4;
    store32(allocation, uint32_t(total));
    store16(countWord, 0);
    store16(countWord + 2, count);
    uintptr_t offset = 8;
    for (uint16_t i = 0; i < count; ++i) {
        uint64_t size = sizes[i];
        uint32_t headerBytes = headerBytesFor(size, s);
        offset = roundUp(offset + 4 + headerBytes, kDataAlignment);
        char* data = allocation + offset;
        char* link = data - headerBytes - 4;
        store32(link, uint32_t(link - countWord));
        writeHeader(data, size, s, false, true);
        blocks[i] = data;
        offset += size;
    }
    unlock();
    return kSuccess;
}

qxResult qxMallocMemoryPool::mallocMultipleAligned(uint16_t, const uint64_t*, void**, const uint16_t*)
{
    return kFailure;
}

void qxMallocMemoryPool::freeMultiple(uint16_t, void** blocks)
{
    if (!blocks || !blocks[0])
        return;
    lock();
    char* countWord = countWordOf(headerOf(blocks[0]));
    char* allocation = countWord - 4;
    uint32_t total = load32(allocation);
    qxSystemMemory* system = qxCurrentSystemMemory();
    _allocedBytes -= total;
    _allocedBytesWithOverhead -= qxSystemHeapBlockOverhead(system, allocation) + total;
    _nFrees += load16(countWord + 2);
    qxSystemHeapFree(system, allocation);
    unlock();
}

void qxMallocMemoryPool::freeMember(void* block)
{
    lock();
    char* countWord = countWordOf(headerOf(block));
    uint16_t live = uint16_t(load16(countWord + 2) - 1);
    store16(countWord + 2, live);
    ++_nFrees;
    if (live == 0) {
        char* allocation = countWord - 4;
        uint32_t total = load32(allocation);
        qxSystemMemory* system = qxCurrentSystemMemory();
        _allocedBytes -= total;
        _allocedBytesWithOverhead -= qxSystemHeapBlockOverhead(system, allocation) + total;
        qxSystemHeapFree(system, allocation);
    }
    unlock();
}

void qxMallocMemoryPool::freeAligned(void* block)
{
    lock();
    char* header = headerOf(block);
    uint64_t size = sizeOf(block);
    uint32_t headerBytes = (load32(header) & kLongBit) ? 12 : 4;
    char* allocation = header - load16(header - 2);
    qxSystemMemory* system = qxCurrentSystemMemory();
    _allocedBytes -= size;
    _allocedBytesWithOverhead -= qxSystemHeapBlockOverhead(system, allocation) + headerBytes + round4(size);
    qxSystemHeapFree(system, allocation);
    ++_nFrees;
    unlock();
}

void qxMallocMemoryPool::free(void* block)
{
    if (!block)
        return;
    // The common case: a plain block with a short header, no lock, over the
    // run-time heap. Same statistics as the general path below.
    char* data = static_cast<char*>(block);
    uint32_t w = load32(data - 4);
    if (__builtin_expect(!(w & (kLongBit | kAlignedBit | kMemberBit)) && !_allocationLock &&
                             currentHeapSystemMemory(),
                         1)) {
        uint64_t size = (w >> 4) & 0xFFFFF;
        _allocedBytes -= size;
        _allocedBytesWithOverhead -= kQxHeapBlockOverhead + 4 + round4(size);
        ++_nFrees;
        __builtin_free(data - kPrefix);
        return;
    }
    freeGeneral(block);
}

__attribute__((noinline)) void qxMallocMemoryPool::freeGeneral(void* block)
{
    char* data = static_cast<char*>(block);
    lock();
    char* header = headerOf(data);
    uint32_t h = load32(header);
    if (h & kMemberBit) {
        unlock();
        freeMember(block);
        return;
    }
    if (h & kAlignedBit) {
        unlock();
        freeAligned(block);
        return;
    }
    uint64_t size = sizeOf(data);
    char* allocation = data - kPrefix;
    qxSystemMemory* system = qxCurrentSystemMemory();
    _allocedBytes -= size;
    _allocedBytesWithOverhead -= qxSystemHeapBlockOverhead(system, allocation) + ((h & kLongBit) ? 12 : 4) + round4(size);
    qxSystemHeapFree(system, allocation);
    ++_nFrees;
    unlock();
}

bool qxMallocMemoryPool::canFree() { return true; }

uint64_t qxMallocMemoryPool::getMemorySize(const void* block)
{
    return block ? sizeOf(block) : 0;
}

bool qxMallocMemoryPool::ownsMemory(const void* address)
{
    if (!address)
        return false;
    // Only the header answers: the pool is asked after every address-range pool.
    uint32_t s = decodeHeader(address).slot;
    if (s >= uint32_t(kMemoryPoolsPerTable))
        return false;
    return qxGetMemoryPoolFromIndex(int(s * 2)) == this;
}

void qxMallocMemoryPool::dump(int, int, int, const char* fileName)
{
    static const char kText[] = "The method dump() has no meaning for an qxMallocMemoryPool\n";
    if (!fileName) {
        std::fputs(kText, stdout);
        std::fflush(stdout);
        return;
    }
    // The file lives in the pool that holds this pool object.
    qxMetaObject* fileClass = qxIsCoreRegistered() ? qxFile::getMetaObject() : nullptr;
    auto* file = fileClass ? static_cast<qxFile*>(fileClass->createInstance(getMemoryPool())) : nullptr;
    if (!file || !file->openFile(fileName, "w")) {
        if (_messageLevel >= kWarningMessages)
            qxReportWarning("qxMallocMemoryPool::dump() Could not open file (%s) for output\n", fileName);
        qxRelease(file);
        return;
    }
    file->write(kText, 1, int(sizeof kText - 1));
    file->close();
    qxRelease(file);
}

qxEventTracker* qxMallocMemoryPool::getEventTracker() { return _eventTracker; }

void qxMallocMemoryPool::setEventTracker(qxEventTracker* tracker)
{
    if (tracker)
        asObject(tracker)->ref();
    qxRelease(asObject(_eventTracker));
    _eventTracker = tracker;
}
