/*
 * Supplies what pools share however a concrete pool manages its memory: table registration, string
 * copies and the tracked variants of the allocation calls. A tracked call wraps its plain virtual
 * counterpart, builds a qxMemoryEvent and passes it to recordEvent, which filters by scope and
 * forwards to whatever tracker getEventTracker answers. The base answers null there, so events go
 * nowhere until a derived pool overrides it. Allocations are recorded once they have succeeded,
 * releases before the memory is given up.
 */
#include "qxMemoryPool.h"

#include <cstring>
#include <mutex>

#include "qxEventTracker.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"

namespace {

// Creating an instance of the abstract pool creates the arena pool.
qxMetaObject* memoryPoolProxy()
{
    // The arena pool is looked up by name at the time of the call, so it has to be registered by
    // then; otherwise the failure is reported and the answer is null.
    qxMetaObject* arena = qxFindMetaObjectAnyState("qxArenaMemoryPool");
    if (!arena)
        qxReportError("qxMemoryPool: the arena memory pool is not registered");
    return arena;
}

const qxClassOptions kMemoryPoolOptions = {nullptr, nullptr, nullptr, &memoryPoolProxy, nullptr, nullptr};


}  // namespace

QX_NO_FIELDS(qxMemoryPool)
QX_DEFINE_ABSTRACT_CLASS_WITH(qxMemoryPool, &kMemoryPoolOptions)

void qxMemoryPool::construct()
{
    qxObject::construct();
    qxRegisterMemoryPool(this);
}

void qxMemoryPool::destruct()
{
    // Reverse order of construct: the pool leaves the tables while its qxObject part is still
    // intact.
    qxUnregisterMemoryPool(this);
    qxObject::destruct();
}

bool qxMemoryPool::trim() { return false; }
bool qxMemoryPool::trimAll() { return qxTrimAllPools(); }
// Fails for true and false alike; a pool whose locking can be switched has to override this.
qxResult qxMemoryPool::setLocking(bool) { return kFailure; }

char* qxMemoryPool::strdup(const char* text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    // One byte more than the length, so the terminator is copied too: "abc" takes 4 bytes. The
    // copy comes from this pool's own malloc and goes back through its free.
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

char* qxMemoryPool::strdupAligned(const char* text, uint16_t alignment)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(mallocAligned(length + 1, alignment));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

void* qxMemoryPool::mallocExternal(uint64_t size) { return malloc(size); }

bool qxMemoryPool::freeIfOwned(void* block)
{
    // An inactive pool is not asked about ownership. On false the block is untouched and still the
    // caller's to free.
    if (!isActive() || !ownsMemory(block))
        return false;
    free(block);
    return true;
}

void qxMemoryPool::recordEvent(const qxMemoryEvent* event, uint32_t scopeFlags, int depth)
{
    // Zero flags bypass the filter; otherwise one shared bit is enough. Flags 6 pass under
    // tracking scope 4 (6 & 4 = 4) and are dropped under scope 1 (6 & 1 = 0).
    if (scopeFlags != 0 && (scopeFlags & qxGetTrackingScope()) == 0)
        return;
    if (qxEventTracker* tracker = getEventTracker()) {
        // The tracker takes no lock: events from several threads are recorded one at a time.
        static std::recursive_mutex recording;
        // The mutex is static, so all pools that use this implementation share it. Being
        // recursive, it lets a thread come back in here while its own event is being recorded,
        // where a plain mutex would deadlock.
        std::lock_guard<std::recursive_mutex> hold(recording);
        tracker->recordMemoryEvent(event, depth + 1);
    }
}

// Each tracked operation runs its plain operation and records the event of a success.
#define QX_RECORD(type, address, size, extra)                                                          \
    do {                                                                                               \
        qxMemoryEvent event = {type, address, size, extra, group, nullptr, nullptr, annotation, sourceFile, line}; \
        recordEvent(&event, scopeFlags, depth + 1);                                                    \
    } while (0)

// QX_RECORD takes group, annotation, sourceFile, line, scopeFlags and depth by name from the
// enclosing method, so those names must stay in scope. With no size argument to record, the pool
// is asked for the block's size.
void* qxMemoryPool::mallocElementTracked(QX_TRACK_ARGS)
{
    void* block = mallocElement();
    if (block)
        QX_RECORD(kMemoryAllocation, block, getMemorySize(block), getAlignment());
    return block;
}

void* qxMemoryPool::mallocTracked(uint64_t size, QX_TRACK_ARGS)
{
    void* block = malloc(size);
    if (block)
        QX_RECORD(kMemoryAllocation, block, size, getAlignment());
    return block;
}

void* qxMemoryPool::mallocAlignedTracked(uint64_t size, uint16_t alignment, QX_TRACK_ARGS)
{
    void* block = mallocAligned(size, alignment);
    if (block)
        QX_RECORD(kMemoryAllocation, block, size, alignment);
    return block;
}

void* qxMemoryPool::callocTracked(uint64_t count, uint64_t size, QX_TRACK_ARGS)
{
    uint64_t total;
    // The product is needed for the event and is checked before anything is allocated: 3 elements
    // of 16 bytes record 48, while a product that does not fit 64 bits returns null with no event.
    if (!qxCheckedMultiply(count, size, &total, "qxMemoryPool::calloc"))
        return nullptr;
    void* block = calloc(count, size);
    if (block)
        QX_RECORD(kMemoryAllocation, block, total, getAlignment());
    return block;
}

void* qxMemoryPool::callocAlignedTracked(uint64_t count, uint64_t size, uint16_t alignment, QX_TRACK_ARGS)
{
    uint64_t total;
    if (!qxCheckedMultiply(count, size, &total, "qxMemoryPool::callocAligned"))
        return nullptr;
    void* block = callocAligned(count, size, alignment);
    if (block)
        QX_RECORD(kMemoryAllocation, block, total, alignment);
    return block;
}

void* qxMemoryPool::reallocTracked(void* block, uint64_t size, QX_TRACK_ARGS)
{
    // The old block must be measured before realloc, which may release or move it. A resize
    // therefore shows up as a deallocation followed by an allocation, even if the address stays
    // the same; a null block records only the allocation.
    if (block)
        QX_RECORD(kMemoryDeallocation, block, getMemorySize(block), getAlignment());
    void* grown = realloc(block, size);
    if (grown)
        QX_RECORD(kMemoryAllocation, grown, size, getAlignment());
    return grown;
}

void* qxMemoryPool::reallocAlignedTracked(void* block, uint64_t size, uint16_t alignment, QX_TRACK_ARGS)
{
    if (block)
        QX_RECORD(kMemoryDeallocation, block, getMemorySize(block), alignment);
    void* grown = reallocAligned(block, size, alignment);
    if (grown)
        QX_RECORD(kMemoryAllocation, grown, size, alignment);
    return grown;
}

char* qxMemoryPool::strdupTracked(const char* text, QX_TRACK_ARGS)
{
    char* copy = strdup(text);
    // The base strdup answers null for null text, so strlen is reached only with a real string.
    if (copy)
        QX_RECORD(kMemoryAllocation, copy, std::strlen(text) + 1, getAlignment());
    return copy;
}

char* qxMemoryPool::strdupAlignedTracked(const char* text, uint16_t alignment, QX_TRACK_ARGS)
{
    char* copy = strdupAligned(text, alignment);
    if (copy)
        QX_RECORD(kMemoryAllocation, copy, std::strlen(text) + 1, alignment);
    return copy;
}

qxResult qxMemoryPool::mallocMultipleTracked(uint16_t count, const uint64_t* sizes, void** blocks, QX_TRACK_ARGS)
{
    qxResult result = mallocMultiple(count, sizes, blocks);
    // One event stands for the whole group: the first block's address with the sum of the sizes,
    // so 16, 32 and 8 are recorded as 56 bytes. A count of 0 has no blocks[0] to name and records
    // nothing.
    if (result == kSuccess && count > 0) {
        uint64_t total = 0;
        for (uint16_t i = 0; i < count; ++i)
            if (!qxCheckedAdd(total, sizes[i], &total, "qxMemoryPool::mallocMultiple"))
                break;
        QX_RECORD(kMemoryAllocation, blocks[0], total, getAlignment());
    }
    return result;
}

qxResult qxMemoryPool::mallocMultipleAlignedTracked(uint16_t count, const uint64_t* sizes, void** blocks,
                                                    const uint16_t* alignments, QX_TRACK_ARGS)
{
    qxResult result = mallocMultipleAligned(count, sizes, blocks, alignments);
    if (result == kSuccess && count > 0) {
        uint64_t total = 0;
        for (uint16_t i = 0; i < count; ++i)
            if (!qxCheckedAdd(total, sizes[i], &total, "qxMemoryPool::mallocMultipleAligned"))
                break;
        // The first block's alignment represents the group; without an alignments array the pool's
        // own is recorded.
        QX_RECORD(kMemoryAllocation, blocks[0], total, alignments ? alignments[0] : getAlignment());
    }
    return result;
}

void qxMemoryPool::freeMultipleTracked(uint16_t count, void** blocks, QX_TRACK_ARGS)
{
    if (count > 0) {
        // Sizes are summed while the blocks are still allocated, because getMemorySize cannot be
        // asked after freeMultiple. Null entries count as 0.
        uint64_t total = 0;
        for (uint16_t i = 0; i < count; ++i)
            total += blocks[i] ? getMemorySize(blocks[i]) : 0;
        QX_RECORD(kMemoryDeallocation, blocks[0], total, getAlignment());
    }
    freeMultiple(count, blocks);
}

void* qxMemoryPool::mallocExternalTracked(uint64_t size, QX_TRACK_ARGS)
{
    void* block = mallocExternal(size);
    if (block)
        QX_RECORD(kMemoryAllocation, block, size, getAlignment());
    return block;
}

void qxMemoryPool::freeTracked(void* block, QX_TRACK_ARGS)
{
    if (!block)
        return;
    // Recorded ahead of the free: afterwards another thread could be given the same address and
    // record its allocation first. The size is passed as 0 rather than measured.
    QX_RECORD(kMemoryDeallocation, block, 0, getAlignment());
    free(block);
}

qxEventTracker* qxMemoryPool::getEventTracker() { return nullptr; }

void qxMemoryPool::setEventTracker(qxEventTracker* tracker)
{
    // The base keeps no tracker: the reference handed in is dropped.
    if (tracker)
        reinterpret_cast<qxObject*>(tracker)->unref();
}

void qxMemoryPool::initialize() {}
void qxMemoryPool::shutdown() {}
